// tarn-invoke: runs the launcher's start-up and command dispatcher without a
// window, for tests and maintainers.
//   tarn-invoke NAME [JSON-OBJECT]   one command; its answer as one JSON line
//   tarn-invoke --lines              one "NAME JSON-OBJECT" per input line
// A refused call (unknown name, missing or mistyped argument) goes to standard
// error and the exit code is 2.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/json.hpp"

namespace {

struct HeadlessShell : tarn::ShellHandle {
  void exit_application(int code) override {
    std::fflush(stdout);
    std::_Exit(code);
  }
};

struct CallResult {
  bool refused = false;
  std::string text;
};

CallResult invoke(const tarn::ManagedState& state, const std::string& name, const std::string& args_text) {
  auto args = tarn::parse_json(args_text.empty() ? "{}" : args_text);
  if (!args || !args->is_object()) return {true, "the arguments must be one JSON object"};
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto done = promise->get_future();
  tarn::Reply reply{
      [promise](tarn::Json answer) { promise->set_value({false, tarn::dump_compact(answer)}); },
      [promise](std::string refusal) { promise->set_value({true, std::move(refusal)}); }};
  if (!tarn::dispatch_command(state, {name, std::move(*args), std::move(reply)})) {
    return {true, tarn::unknown_command_text(name)};
  }
  return done.get();
}

// The runner's work on STATE; gives the exit code.
int run(const tarn::ManagedState& state, int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--lines") {
    int status = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto space = line.find(' ');
      std::string name = line.substr(0, space);
      std::string args = space == std::string::npos ? "" : line.substr(space + 1);
      CallResult out = invoke(state, name, args);
      if (out.refused) {
        std::cerr << out.text << '\n';
        std::cout << tarn::dump_compact(tarn::Json{{"refused", out.text}}) << std::endl;
        status = 2;
      } else {
        std::cout << out.text << std::endl;
      }
    }
    return status;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tarn-invoke NAME [JSON-OBJECT] | tarn-invoke --lines\n";
    return 2;
  }
  CallResult out = invoke(state, argv[1], argc == 3 ? argv[2] : "");
  if (out.refused) {
    std::cerr << out.text << '\n';
    return 2;
  }
  std::cout << out.text << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  HeadlessShell shell;
  // Root over another user's project starts the runner again as them here,
  // root's input passed on to theirs.
  tarn::ManagedState state = tarn::start_up(&shell, true);
  const int status = run(state, argc, argv);
  // The lobby's threads (events, statistics, file jobs) stop and are waited
  // for; then the runner ends as the window does, without the exit-time
  // clean-up: a thread nothing owns (an online game's, a map share's) may
  // still use the static state that clean-up would destroy.
  state.online.end_threads();
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
