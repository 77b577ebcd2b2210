// The live games commands of the Replays view.
#include "base/config.hpp"
#include "replay/commands.hpp"
#include "replay/live_watch.hpp"

namespace tarn::commands {

Json online_live(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  return command_answer(online_live_outcome(project));
}

Json online_live_watch(const CommandCall& call) {
  auto project = project_folder_or_reject(call.app);
  return command_answer(online_live_watch_outcome(project, call.args.text("game"), call.args.text("engine")));
}

Json online_live_state(const CommandCall&) { return online_live_state_answer(); }

Json online_live_stop(const CommandCall&) { return online_live_stop_answer(); }

}  // namespace tarn::commands
