// The map vault commands of the Maps view.
#include "base/config.hpp"
#include "core/answer.hpp"
#include "replay/commands.hpp"
#include "replay/map_vault.hpp"

namespace tarn::commands {

Json vault_maps(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  return command_answer(vault_maps_outcome(project, call.args.text("search")));
}

Json vault_map_preview(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  // Passed on without command_answer, unlike the other three commands: this function already
  // returns the finished Json answer, not an Outcome, and reports a failure as a null "url".
  return vault_map_preview_answer(project, call.args.i64("id"));
}

Json vault_map_get(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  return command_answer(vault_map_get_outcome(project, call.args.i64("id"), call.app));
}

Json vault_map_share(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  // Filled by position, so the arguments must stay in VaultShare's field order. All five are
  // strings: a swapped pair would still compile and send, say, the note as the permission.
  VaultShare share{call.args.text("folder"), call.args.text("author"), call.args.text("permission"),
                   call.args.text("note"), call.args.text("description")};
  return command_answer(vault_map_share_outcome(project, share));
}

}  // namespace tarn::commands
