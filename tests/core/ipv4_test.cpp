#include <gtest/gtest.h>

#include "core/ipv4.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

TEST(Ipv4, DottedDecimalHasOneSpelling) {
  std::pair<const char*, bool> cases[] = {
      {"192.168.1.20", true}, {"0.0.0.0", true},  {"255.255.255.255", true}, {"256.1.1.1", false},
      {"01.2.3.4", false},    {"1.2.3", false},   {"1.2.3.4.5", false},      {" 1.2.3.4", false},
      {"1..3.4", false},      {"+1.2.3.4", false}, {"", false},              {"a.b.c.d", false}};
  for (const auto& [text, ok] : cases) {
    auto address = parse_ipv4(text);
    EXPECT_EQ(address.has_value(), ok) << text;
    if (address) {
      EXPECT_EQ(ipv4_text(*address), text);
    }
  }
}

TEST(Ipv4, Ranges) {
  struct Case {
    const char* text;
    bool is_private, link_local, shared, loopback;
  } cases[] = {{"10.0.0.1", true, false, false, false},     {"172.16.0.1", true, false, false, false},
               {"172.31.255.255", true, false, false, false}, {"172.32.0.1", false, false, false, false},
               {"192.168.0.1", true, false, false, false},  {"169.254.1.1", false, true, false, false},
               {"100.64.0.1", false, false, true, false},   {"100.127.255.255", false, false, true, false},
               {"100.128.0.1", false, false, false, false}, {"127.5.0.1", false, false, false, true}};
  for (const auto& c : cases) {
    Ipv4 a = *parse_ipv4(c.text);
    EXPECT_EQ(ipv4_is_private(a), c.is_private) << c.text;
    EXPECT_EQ(ipv4_is_link_local(a), c.link_local) << c.text;
    EXPECT_EQ(ipv4_is_shared(a), c.shared) << c.text;
    EXPECT_EQ(ipv4_is_loopback(a), c.loopback) << c.text;
  }
}

TEST(Ipv4, EndpointsAndPorts) {
  EXPECT_EQ(parse_port("080"), 80);
  EXPECT_EQ(parse_port("65535"), 65535);
  EXPECT_FALSE(parse_port("65536"));
  EXPECT_FALSE(parse_port(""));
  EXPECT_FALSE(parse_port("8a"));
  auto endpoint = parse_ipv4_endpoint("127.0.0.1:1900");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->port, 1900);
  EXPECT_FALSE(parse_ipv4_endpoint("127.0.0.1"));
  EXPECT_FALSE(parse_ipv4_endpoint("host:1900"));
}

TEST(Text, SoapEscapeOneCharacterAtATime) {
  EXPECT_EQ(soap_escape_chars("a&b&&", '&', "&amp;"), "a&amp;b&amp;&amp;");
  EXPECT_EQ(soap_escape_chars("x'y", '"', "&quot;"), "x'y");
  EXPECT_EQ(soap_escape_chars("", '<', "&lt;"), "");
  EXPECT_EQ(utf8_prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace tarn
