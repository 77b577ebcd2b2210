// A network test's answer judged by its own figures: the trips' times are
// this machine's, and a busy one sees a slower, more uneven relay and so a
// lower verdict. The verdict and advice must be those of the figures the
// answer reports.
#pragma once

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lobby/net_test.hpp"

namespace tarn::testing {

inline void expect_verdict_of_its_figures(const Json& answer) {
  RelayFigures figures;
  figures.sent = answer["relay"]["sent"];
  figures.back = answer["relay"]["back"];
  figures.loss = answer["relay"]["loss"];
  figures.median = answer["relay"]["median"];
  figures.worst = answer["relay"]["worst"];
  figures.jitter = answer["relay"]["jitter"];
  NetVerdict expected = net_verdict(figures, answer["local_udp"].get<bool>());
  EXPECT_EQ(answer["verdict"], expected.verdict) << answer;
  EXPECT_EQ(answer["advice"], Json(expected.advice)) << answer;
}

}  // namespace tarn::testing
