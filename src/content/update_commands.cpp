// update_check and update_install: the page's two doors to the published updates.
#include "base/config.hpp"
#include "content/commands.hpp"
#include "content/updates.hpp"

namespace tarn::commands {

Json update_check(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto answer = check_for_updates(project);
  if (!answer) return error_answer(answer.error());
  return command_answer(Outcome::success(std::move(answer).value()));
}

Json update_install(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  SwapTools tools;
  tools.stop = call.app.stop;  // the unpacking of a game build ends with the launcher
  auto answer = install_update(project, call.online, call.args.text("kind"), call.shell, tools);
  if (!answer) return error_answer(answer.error());
  return command_answer(Outcome::success(std::move(answer).value()));
}

}  // namespace tarn::commands
