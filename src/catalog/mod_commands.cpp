// The mods commands: the list, the switches, install and removal.
#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "catalog/commands.hpp"
#include "catalog/mod_install.hpp"
#include "catalog/mod_list.hpp"
#include "core/text.hpp"
#include "game/game_folders.hpp"

namespace tarn {
namespace {

constexpr std::string_view kModNotListed = "That mod isn't in your mods folder or the game's own.";
constexpr std::string_view kModNotSelectable = "That mod isn't one to turn on: the game uses it itself.";

Json set_mod_enabled(const std::optional<std::filesystem::path>& project, const std::string& uid, bool on) {
  if (!project) return error_answer_str(kNoProjectShort);
  auto mods = list_mods(paths_with_game(*project));
  const ModEntry* entry = find_mod(mods, uid);
  if (entry == nullptr) return error_answer_str(kModNotListed);
  if (on && json_bool(*entry, "selectable") == false) return error_answer_str(kModNotSelectable);

  // The list is read and written under the file's lock: a mod removal running
  // meanwhile cannot undo this switch, nor this switch its removal.
  auto switch_mod = [&](const Json* list) -> std::optional<Json> {
    std::vector<std::string> switched_on;
    if (list != nullptr && list->is_array()) {
      for (const auto& item : *list) {
        if (item.is_string()) switched_on.push_back(item.get<std::string>());
      }
    }
    switched_on = mod_switch_retain(std::move(switched_on), uid);
    if (on) switched_on.push_back(uid);
    return Json(switched_on);
  };
  if (auto saved = update_setting(*project, "mods", switch_mod); !saved) return error_answer(saved.error());
  return command_answer(Outcome::success(Json::object()));
}

}  // namespace

namespace commands {

// A mods folder that can't be read is said in the list itself, after the
// mods, as a sentence among the entries: the answer keeps its shape, and the
// player learns why their mods are missing rather than seeing none.
Json mods(const CommandCall& call) {
  if (!call.app.project) return Json::array();
  UnlistedMods unlisted{call.app, {}};
  Json list(list_mods(paths_with_game(*call.app.project), &unlisted));
  for (std::string& sentence : unlisted.sentences) list.push_back(std::move(sentence));
  return list;
}

Json set_mod(const CommandCall& call) {
  return set_mod_enabled(call.app.project, call.args.text("uid"), call.args.boolean("on"));
}

Json mod_install(const CommandCall& call) {
  auto mods_folder = user_mods_folder();
  if (!mods_folder) return error_answer_str(kNoDocuments);
  if (Status made = make_folders(*mods_folder); !made) return error_answer(made.error());
  return command_answer(install_mod(call.args.text("path"), *mods_folder));
}

Json mod_remove(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  auto mods_folder = user_mods_folder();
  if (!mods_folder) return error_answer_str(kNoDocuments);
  return command_answer(remove_mod(project, *mods_folder, call.args.text("uid"), local_time_stamp()));
}

}  // namespace commands
}  // namespace tarn
