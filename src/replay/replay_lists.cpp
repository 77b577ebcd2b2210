#include "replay/replay_lists.hpp"

#include <functional>
#include <system_error>

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/answer.hpp"
#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/manifests.hpp"
#include "game/placeholders.hpp"
#include "platform/file_facts.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Calls EACH with the folder's entries in listing order: none when it cannot
// be listed; an entry that cannot be read ends the listing there.
void list_folder(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    each(*it);
  }
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

std::optional<GameFileFolder> game_files(const Json& engine, std::string_view key) {
  return key == "saves" ? engine_saves(engine) : engine_replays(engine);
}

}  // namespace

void read_replay_file_entry(std::string_view ext, std::string_view engine_id, std::vector<ReplayRow>& rows,
                            const fs::path& file, std::string_view profile) {
  // The name from the path's text: cheaper than taking the path apart, once per folder entry.
  std::string_view whole = file.native();
  std::string_view name = whole.substr(whole.find_last_of(fs::path::preferred_separator) + 1);
  if (!has_extension_ignoring_case(name, ext)) return;
  std::optional<platform::FileFacts> facts = platform::file_facts(file);
  if (!facts || !facts->regular) return;
  uint64_t modified = modified_millis(facts->modified);
  Json entry = {
      {"name", utf8_lossy(name.substr(0, name.rfind('.')))},
      {"file", path_text(file)},
      {"profile", std::string(profile)},
      {"engine", std::string(engine_id)},
      {"bytes", facts->size},
      {"modified", modified},
      {"online", nullptr},
  };
  // The text of a name that is not UTF-8 names no file: the exact bytes go with it.
  if (path_text_is_lossy(file)) entry["file_bytes"] = path_bytes_text(file);
  rows.push_back({modified, std::move(entry), file});
}

Json read_online_record(const fs::path& file) {
  fs::path record = file;
  record += ".tarn.json";
  std::optional<platform::FileFacts> facts = platform::file_facts(record);
  if (!facts || !facts->regular) return nullptr;
  std::optional<std::string> text = read_file_whole(record, read_cap::kConfig);
  if (!text) return nullptr;
  std::optional<Json> parsed = parse_json(*text);
  if (!parsed) return nullptr;
  const Json* seats = json_member(*parsed, "seats");
  return seats != nullptr && seats->is_array() ? std::move(*parsed) : Json(nullptr);
}

Json list_replays_or_saves(const fs::path& project, std::string_view key) {
  LaunchContext context = launch_context(base_launch_paths(project));
  std::vector<ReplayRow> rows;
  for (const ManifestEntry& manifest : read_engine_manifests(project)) {
    if (!manifest.document) continue;
    std::optional<GameFileFolder> files = game_files(*manifest.document, key);
    if (!files) continue;
    std::string error;
    std::optional<std::string> dir = expand_placeholders(files->dir, context, error);
    if (!dir) continue;
    std::string id = json_text_or_empty(*manifest.document, "id");
    fs::path folder(*dir);
    // Root's own list shows and reads nothing someone else could have put there.
    if (Status checked = check_roots_own_path(folder); !checked) return error_answer(checked.error());
    // An entry's path is the listed folder joined with the entry's name.
    list_folder(folder, [&](const fs::directory_entry& entry) {
      if (!is_folder(entry)) {
        read_replay_file_entry(files->ext, id, rows, entry.path(), "");
        return;
      }
      std::string profile = path_text(entry.path().filename());
      list_folder(entry.path(), [&](const fs::directory_entry& inner) {
        read_replay_file_entry(files->ext, id, rows, inner.path(), profile);
      });
    });
  }
  sort_replay_entries(rows);
  if (rows.size() > kListedReplays) rows.resize(kListedReplays);
  // Records are read for the kept rows only: the answer is the same, and a
  // folder of thousands of files costs no more than one metadata read each.
  for (ReplayRow& row : rows) row.entry["online"] = read_online_record(row.file);
  return collect_replay_rows(rows, kListedReplays);
}

Json list_saved_games(const std::optional<fs::path>& project) {
  return project ? list_replays_or_saves(*project, "saves") : Json::array();
}

}  // namespace tarn
