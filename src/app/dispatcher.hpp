// The one handler of the page's command calls: matches the name, takes the
// managed state and the typed arguments, and runs the body now (sync) or as a
// task of the command pool (async).
#pragma once

#include <functional>
#include <string>

#include "base/command.hpp"

namespace tarn {

// How a call is answered: with a JSON value, or refused before any body runs
// (a missing or mistyped argument). Exactly one of the two is used.
struct Reply {
  std::function<void(Json)> answer;
  std::function<void(std::string)> refuse;
};

struct CommandRequest {
  std::string name;
  Json args;  // the page's one JSON object of arguments
  Reply reply;
};

// The state the dispatcher hands to commands; registered once at start-up.
struct ManagedState {
  App app;
  Online online;
  ShellHandle* shell = nullptr;
};

// True when NAME is a command (the call is then answered, now or by a task);
// false leaves the call to the shell, which refuses it as unknown.
bool dispatch_command(const ManagedState& state, CommandRequest request);

struct CommandRow;
// Answers REQUEST by ROW: checks the arguments, then runs the body now (sync)
// or as a task. dispatch_command's second half; tests drive rows of their own.
void dispatch_row(const CommandRow& row, const ManagedState& state, CommandRequest request);

// Exit code of the process after an internal fault in a synchronous body.
inline constexpr int kInternalFaultExit = 101;

// The refusal texts of the bridge.
std::string unknown_command_text(const std::string& name);

}  // namespace tarn
