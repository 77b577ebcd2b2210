// The map catalog's commands: the page's list of maps and its rebuild.
#include "catalog/commands.hpp"
#include "catalog/map_catalog.hpp"
#include "catalog/map_scan.hpp"
#include "game/game_folders.hpp"

namespace tarn::commands {

// The player's maps folder that can't be read is said in the list itself,
// after the maps, as a sentence among the entries: the answer keeps its
// shape, and the player learns why their maps are missing.
Json maps(const CommandCall& call) {
  Json list = catalog::read_map_catalog(call.app.project);
  if (!call.app.project) return list;
  if (auto unlisted = unlisted_maps_text(call.app)) list.push_back(std::move(*unlisted));
  return list;
}

Json refresh_maps(const CommandCall& call) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  auto summary = catalog::rebuild_map_catalog(*call.app.project, &call.app);
  if (!summary) return error_answer(summary.error());
  return command_answer(Outcome::success(Json{{"said", summary.value()}}));
}

}  // namespace tarn::commands
