// The small desktop commands: open the player's maps or mods folder, open one
// of the configured outside pages, store the chosen game folder and the muted
// player names.
#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/commands.hpp"
#include "game/game_folders.hpp"
#include "game/install_search.hpp"
#include "platform/desktop_open.hpp"

namespace tarn {
namespace {

constexpr size_t kMutedNamesKept = 500;
constexpr size_t kMutedNameChars = 40;

// Only plain https addresses of printable ASCII, without the characters that
// could break out of an argument or a quoted attribute.
bool acceptable_link(std::string_view address) {
  if (address.size() < 8 || address.size() >= 300 || address.substr(0, 8) != "https://") return false;
  for (unsigned char c : address) {
    if (c < 33 || c > 126) return false;
    if (std::string_view("\"'<>^`|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

namespace commands {

Json open_folder(const CommandCall& call) {
  auto documents = documents_folder();
  if (!documents) return error_answer_str(kNoDocuments);
  std::string which = call.args.text("which");
  if (which != "maps" && which != "mods") return error_answer_str("That isn't a folder the launcher opens.");
  auto folder = game_user_folder(*documents) / which;
  if (Status made = create_folders(folder); !made) {
    return error_answer("The folder " + path_text(folder) + " could not be made: " + made.error());
  }
  std::string error;
  switch (platform::open_with_desktop(folder.string(), error)) {
    case platform::DesktopOpen::NotStarted:
      return error_answer("Explorer could not be started: " + error);
    case platform::DesktopOpen::Failed:
      // The folder is there all the same: where, so the player can go to it.
      return error_answer("Your " + which + " folder couldn't be opened: " + error + ". It is " + path_text(folder));
    case platform::DesktopOpen::Started:
      break;
  }
  return command_answer(Outcome::success(Json{{"path", path_text(folder)}}));
}

Json open_link(const CommandCall& call) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  Json document = read_online_document(*call.app.project);
  std::string address;
  if (const Json* links = json_member(document, "links"); links != nullptr && links->is_object()) {
    address = json_text_or_empty(*links, call.args.text("which"));
  }
  std::string_view trimmed = trim_white_space(address);
  if (!acceptable_link(trimmed)) return error_answer_str("That link isn't set up in this launcher.");
  std::string error;
  if (platform::open_with_desktop(std::string(trimmed), error) != platform::DesktopOpen::Started) {
    return error_answer("Your web browser could not be opened: " + error);
  }
  return command_answer(Outcome::success(Json::object()));
}

Json set_game_dir(const CommandCall& call) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  std::string dir = call.args.text("dir");
  std::string_view text = without_surrounding_quotes(trim_white_space(dir));
  std::optional<Json> value;
  if (!text.empty()) {
    std::filesystem::path folder{std::string(text)};
    if (!has_game_exe(folder)) {
      return error_answer("No Durnmarch there: " + quoted_excerpt(text) + " has no bin\\VelmoraGame.exe.");
    }
    value = path_text(canonical_path(folder));
  }
  // An empty folder clears the setting, so the search finds the game by itself again.
  if (auto written = write_setting(*call.app.project, "gameDir", value); !written) {
    return error_answer(written.error());
  }
  return command_answer(Outcome::success(Json::object()));
}

Json set_muted(const CommandCall& call) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  Json kept = Json::array();
  for (const auto& name : call.args.texts("names")) {
    if (kept.size() == kMutedNamesKept) break;
    std::string cut = utf8_prefix(trim_white_space(name), kMutedNameChars);
    if (!cut.empty()) kept.push_back(std::move(cut));
  }
  // The page sends the list at every start: one that is stored already
  // leaves the file alone (no rewrite, no syncs to disk).
  auto changed = [&kept](const Json* current) -> std::optional<Json> {
    if (current != nullptr && *current == kept) return std::nullopt;
    return kept;
  };
  if (auto written = update_setting(*call.app.project, "muted", changed); !written) return error_answer(written.error());
  return command_answer(Outcome::success(Json::object()));
}

}  // namespace commands
}  // namespace tarn
