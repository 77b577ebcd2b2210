// Runs the command runner tarn-invoke as a child program, as a player's
// page would reach the commands, with the environment a test chooses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/build_paths.hpp"

namespace tarn::testing {

struct Invocation {
  int exit_code = -1;
  std::string out;  // the answer line(s)
  std::string err;
};

inline Invocation run_invoke(std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::RunOptions options;
  options.extra_env = std::move(env);
  options.timeout = std::chrono::seconds(120);
  auto result = platform::run_quiet(std::string(bin_dir) + "/tarn-invoke", args, options);
  std::string out = result.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {result.exit_code, out, result.err};
}

}  // namespace tarn::testing
