// tarn-reach-probe: the reach probe (support/reach_probe.hpp) as a program,
// for the window tests, run as the player.
//   tarn-reach-probe PID TERMINAL FILE NAME
#include <cstdio>
#include <string>

#include "support/reach_probe.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tarn-reach-probe PID TERMINAL FILE NAME\n");
    return 2;
  }
  const auto report = tarn::testing::reach_of(std::stoi(argv[1]), {argv[2], argv[3], argv[4]});
  std::fputs(tarn::testing::reach_text(report).c_str(), stdout);
  return 0;
}
