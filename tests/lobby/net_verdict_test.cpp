// The network test's figures and verdict at the edges of every threshold,
// drawn from round trips alone (no socket).
#include <gtest/gtest.h>

#include "lobby/net_test.hpp"

namespace tarn {
namespace {

// N trips of MS each (of 20 probes sent).
std::vector<double> trips(size_t n, double ms) { return std::vector<double>(n, ms); }

// 20 trips: the three lowest at LOW, the rest at HIGH (so the median is HIGH
// and jitter, s[18] - s[2], is HIGH - LOW).
std::vector<double> spread(double low, double high) {
  std::vector<double> t(20, high);
  t[0] = t[1] = t[2] = low;
  return t;
}

const std::string kMedianAdvice121 = "Your trips to the server take 121 ms: games will play, with a little delay to orders.";
const std::string kLossAdvice10 =
    "10% of the test's packets were lost: a cable instead of Wi-Fi helps, as does closing downloads and streams.";

TEST(NetVerdict, Figures) {
  RelayFigures none = relay_figures({});
  EXPECT_EQ(none.back, 0u);
  EXPECT_EQ(none.loss, 100);
  EXPECT_EQ(none.median, 0);
  EXPECT_EQ(none.worst, 0);
  EXPECT_EQ(none.jitter, 0);

  RelayFigures one = relay_figures({37.4});
  EXPECT_EQ(one.loss, 95);
  EXPECT_EQ(one.median, 37);
  EXPECT_EQ(one.worst, 37);
  EXPECT_EQ(one.jitter, 0);

  // Sorted first; the upper middle for an even count; half rounds away from zero.
  RelayFigures four = relay_figures({40.5, 10, 30.5, 20});
  EXPECT_EQ(four.median, 31);  // s[2]
  EXPECT_EQ(four.worst, 41);
  EXPECT_EQ(four.jitter, 31);  // s[3] - s[0], rounded after the difference
  EXPECT_EQ(four.loss, 80);

  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i * 10.0);
  RelayFigures full = relay_figures(twenty);
  EXPECT_EQ(full.median, 110);  // s[10]
  EXPECT_EQ(full.jitter, 160);  // s[18] - s[2]
  EXPECT_EQ(full.loss, 0);
  EXPECT_EQ(relay_figures_json(full), (Json{{"sent", 20}, {"back", 20}, {"loss", 0.0}, {"median", 110.0},
                                            {"worst", 200.0}, {"jitter", 160.0}}));
}

TEST(NetVerdict, TheTableAtItsEdges) {
  const std::string poor_advice_18 =
      "Trips to the server take 251 ms with 10% lost: everyone in your games would wait for your orders. Use a "
      "cable instead of Wi-Fi, close downloads and streams, or try another network.";
  struct Case {
    const char* what;
    std::vector<double> trips;
    const char* verdict;
    std::vector<std::string> advice;
  };
  std::vector<double> good_edge = spread(60, 120);  // median 120, jitter 60
  good_edge.pop_back();                             // 19 back: loss 5
  const Case cases[] = {
      {"median 120, loss 5, jitter 60", good_edge, "good", {}},
      {"median 121", trips(20, 121), "fair", {kMedianAdvice121}},
      {"median 250", trips(20, 250), "fair",
       {"Your trips to the server take 250 ms: games will play, with a little delay to orders."}},
      {"median 251", trips(20, 251), "poor",
       {"Trips to the server take 251 ms with 0% lost: everyone in your games would wait for your orders. Use a "
        "cable instead of Wi-Fi, close downloads and streams, or try another network."}},
      {"loss 10", trips(18, 30), "fair", {kLossAdvice10}},
      {"loss 15", trips(17, 30), "poor",
       {"Trips to the server take 30 ms with 15% lost: everyone in your games would wait for your orders. Use a "
        "cable instead of Wi-Fi, close downloads and streams, or try another network."}},
      {"median 251 and loss 10", trips(18, 251), "poor", {poor_advice_18}},
      {"median 121 and loss 10", trips(18, 121), "fair", {kMedianAdvice121, kLossAdvice10}},
      {"jitter 61", spread(20, 81), "fair",
       {"The trips' times vary by 61 ms: another program may be using the connection."}},
      {"none back", {}, "poor", {std::string(kAdviceRelaySilent)}},
      {"one back", {40}, "poor",
       {"Trips to the server take 40 ms with 95% lost: everyone in your games would wait for your orders. Use a "
        "cable instead of Wi-Fi, close downloads and streams, or try another network."}},
  };
  for (const auto& c : cases) {
    NetVerdict v = net_verdict(relay_figures(c.trips), true);
    EXPECT_EQ(v.verdict, c.verdict) << c.what;
    EXPECT_EQ(v.advice, c.advice) << c.what;
  }
}

TEST(NetVerdict, LocalUdpAndJitterAdviceComeLastInThatOrder) {
  std::vector<double> t = spread(10, 300);  // median 300, jitter 290
  NetVerdict v = net_verdict(relay_figures(t), false);
  EXPECT_EQ(v.verdict, "poor");
  ASSERT_EQ(v.advice.size(), 3u);
  EXPECT_TRUE(v.advice[0].starts_with("Trips to the server take 300 ms with 0% lost"));
  EXPECT_EQ(v.advice[1], kAdviceNoLocalUdp);
  EXPECT_EQ(v.advice[2], "The trips' times vary by 290 ms: another program may be using the connection.");

  NetVerdict silent = net_verdict(relay_figures({}), false);
  EXPECT_EQ(silent.advice, (std::vector<std::string>{std::string(kAdviceRelaySilent), std::string(kAdviceNoLocalUdp)}));
  EXPECT_NE(silent.advice[0].find("Windows Firewall"), std::string::npos);
  EXPECT_NE(silent.advice[0].find("(port 16501)"), std::string::npos);

  NetVerdict good = net_verdict(relay_figures(trips(20, 5)), false);
  EXPECT_EQ(good.verdict, "good");
  EXPECT_EQ(good.advice, (std::vector<std::string>{std::string(kAdviceNoLocalUdp)}));
}

}  // namespace
}  // namespace tarn
