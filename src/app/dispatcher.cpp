#include "app/dispatcher.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/command_table.hpp"
#include "base/task_pool.hpp"
#include "platform/thread.hpp"

namespace tarn {
namespace {

const CommandRow* find_command(std::string_view name) {
  // Exact, case-sensitive; names are 4 to 21 bytes long.
  if (name.size() < 4 || name.size() > 21) return nullptr;
  for (const auto& row : command_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "a text";
    case ArgType::Bool: return "true or false";
    case ArgType::I64: return "a whole number";
    case ArgType::U64: return "a whole number that is not negative";
    case ArgType::Value: return "a JSON value";
    case ArgType::TextList: return "a list of texts";
    case ArgType::OptionalValue: return "a JSON value";
  }
  return "a value";
}

// True when a text anywhere in VALUE holds U+0000. The system reads a path
// only up to that character ("x.exe\0/y" names x.exe), so no command takes one.
bool holds_nul_text(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      if (next->get_ref<const std::string&>().find('\0') != std::string::npos) return true;
    } else if (next->is_structured()) {
      for (const auto& item : *next) pending.push_back(&item);
    }
  }
  return false;
}

// The first argument that is missing, of the wrong type or holding U+0000, as the refusal text.
std::optional<std::string> check_arguments(const CommandRow& row, const Json& args) {
  for (const auto& arg : row.args) {
    const Json* value = json_member(args, arg.key);
    std::string refusal = "invalid args `" + std::string(arg.key) + "` for command `" + std::string(row.name) + "`: ";
    if (!argument_fits(value, arg.type)) {
      if (value == nullptr) return refusal + "the key is missing";
      return refusal + "expected " + type_name(arg.type);
    }
    if (value != nullptr && holds_nul_text(*value)) return refusal + "a text holds the character U+0000";
  }
  return std::nullopt;
}

Json run_body(const CommandRow& row, const ManagedState& state, const Json& args) {
  if (state.app.rights_refusal) throw CallRejected(*state.app.rights_refusal);
  Args typed(args);
  ShellHandle* shell = row.state == State::AppOnlineShell ? state.shell : nullptr;
  CommandCall call{state.app, state.online, typed, shell};
  return row.body(call);
}

}  // namespace

std::string unknown_command_text(const std::string& name) { return "command " + name + " not found"; }

bool dispatch_command(const ManagedState& state, CommandRequest request) {
  const CommandRow* row = find_command(request.name);
  if (row == nullptr) return false;
  dispatch_row(*row, state, std::move(request));
  return true;
}

void dispatch_row(const CommandRow& command, const ManagedState& state, CommandRequest request) {
  const CommandRow* row = &command;
  if (!request.args.is_object()) request.args = Json::object();

  if (row->runs == Runs::Sync) {
    if (auto refusal = check_arguments(*row, request.args)) {
      request.reply.refuse(*refusal);
      return;
    }
    Json answer;
    std::optional<std::string> rejected;
    const bool ok = platform::run_guarded(std::string(row->name), [&] {
      try {
        answer = run_body(*row, state, request.args);
      } catch (const CallRejected& e) {
        rejected = e.what();
      }
    });
    if (rejected) {
      request.reply.refuse(*rejected);
      return;
    }
    // A synchronous body's fault ends the program.
    if (!ok) std::_Exit(kInternalFaultExit);
    request.reply.answer(std::move(answer));
    return;
  }

  auto shared = std::make_shared<CommandRequest>(std::move(request));
  const ManagedState* managed = &state;
  command_pool().submit([row, managed, shared] {
    if (auto refusal = check_arguments(*row, shared->args)) {
      shared->reply.refuse(*refusal);
      return;
    }
    bool answered = false;
    bool ok = platform::run_guarded(std::string(row->name), [&] {
      try {
        Json answer = run_body(*row, *managed, shared->args);
        answered = true;
        shared->reply.answer(std::move(answer));
      } catch (const CallRejected& e) {
        answered = true;
        shared->reply.refuse(e.what());
      }
    });
    // The body faulted: its call gets no answer, but the page's promise must not hang forever.
    if (!ok && !answered) shared->reply.refuse("internal fault in command " + std::string(row->name));
  });
}

}  // namespace tarn
