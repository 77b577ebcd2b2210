#include "game/manifests.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// A name whose only dot leads it (".json") has no extension.
bool is_json_extension(const std::string& file_name) { return has_extension_ignoring_case(file_name, "json"); }

// The file's bytes as UTF-8 text, or the reason it cannot be read as such.
std::optional<std::string> read_utf8_file(const fs::path& path, std::string& error) {
  auto bytes = read_file_bounded(path, read_cap::kConfig);
  if (!bytes) {
    error = bytes.error();
    return std::nullopt;
  }
  if (!is_valid_utf8(*bytes)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(bytes).value();
}

bool json_flag(const Json& object, std::string_view key) { return json_bool(object, key).value_or(false); }

std::optional<GameFileFolder> game_file_folder(const Json& engine, std::string_view key) {
  const Json* member = json_member(engine, key);
  if (member == nullptr || !member->is_object()) return std::nullopt;
  return GameFileFolder{json_text_or_empty(*member, "dir"), json_text_or_empty(*member, "ext")};
}

}  // namespace

fs::path engine_manifests_folder(const fs::path& project) { return project / "launcher" / "engines"; }
fs::path content_manifests_folder(const fs::path& project) { return project / "launcher" / "content"; }

std::optional<Json> parse_manifest(std::string_view text, std::string& error) {
  // A byte-order mark is refused rather than skipped: the file is not plain UTF-8 JSON.
  std::optional<Json> value = parse_json(text, error, {.refuse_bom = true});
  if (!value) return std::nullopt;
  const Json* version = json_member(*value, "manifest_version");
  if (version == nullptr || !version->is_number_integer() || json_u64(*version) != 1u) {
    error = std::string(kNotFormat1);
    return std::nullopt;
  }
  std::optional<std::string> id = json_text(*value, "id");
  if (!id || id->empty()) {
    error = std::string(kNoId);
    return std::nullopt;
  }
  return value;
}

ManifestList read_manifests(const fs::path& folder) {
  ManifestList list;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_json_extension(path.filename().string())) continue;
    ManifestEntry entry;
    entry.path = path;
    std::string error;
    if (std::optional<std::string> text = read_utf8_file(path, error)) {
      entry.document = parse_manifest(*text, error);
    }
    if (Status checked = check_roots_own_path(path); !checked) {
      // Root's work takes no instructions from it; its id still tells a
      // command that asks for it why it isn't there.
      if (entry.document) entry.refused_id = json_text_or_empty(*entry.document, "id");
      entry.document.reset();
      error = checked.error();
    }
    if (!entry.document) entry.error = error;
    list.push_back(std::move(entry));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return by_path(a.path, b.path); });
  return list;
}

ManifestList read_engine_manifests(const fs::path& project) { return read_manifests(engine_manifests_folder(project)); }
ManifestList read_content_manifests(const fs::path& project) { return read_manifests(content_manifests_folder(project)); }

std::optional<Json> find_manifest_item_by_id(const ManifestList& list, std::string_view id) {
  for (const ManifestEntry& entry : list) {
    if (entry.document && json_text(*entry.document, "id") == id) return entry.document;
  }
  return std::nullopt;
}

std::string manifest_missing_text(const ManifestList& list, std::string_view id, std::string missing) {
  for (const ManifestEntry& entry : list) {
    if (!entry.refused_id.empty() && entry.refused_id == id) return entry.error;
  }
  return missing;
}

std::optional<Json> find_content_by_id(const ManifestList& packs, std::string_view id) {
  return find_manifest_item_by_id(packs, id);
}

std::vector<std::string> json_text_items(const Json& object, std::string_view key) {
  std::vector<std::string> items;
  const Json* member = json_member(object, key);
  if (member == nullptr || !member->is_array()) return items;
  for (const Json& item : *member) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

std::string manifest_id(const Json& manifest) { return json_text_or_empty(manifest, "id"); }
std::string manifest_name(const Json& manifest) { return json_text_or_empty(manifest, "name"); }

const Json* manifest_source(const Json& manifest) {
  const Json* source = json_member(manifest, "source");
  return source != nullptr && source->is_object() ? source : nullptr;
}

std::string engine_version(const Json& engine) { return json_text_or_empty(engine, "version"); }

std::string engine_full_name(const Json& engine) {
  return std::string(trim_white_space(manifest_name(engine) + " " + engine_version(engine)));
}

std::string engine_exe_text(const Json& engine) { return json_text_or_empty(engine, "exe"); }
std::string engine_process(const Json& engine) { return json_text_or_empty(engine, "process"); }

const Json* launch_entry(const Json& engine, std::string_view kind) {
  const Json* launch = json_member(engine, "launch");
  if (launch == nullptr) return nullptr;
  return json_member(*launch, kind);
}

std::vector<std::string> launch_kinds(const Json& engine) {
  std::vector<std::string> kinds;
  const Json* launch = json_member(engine, "launch");
  if (launch == nullptr || !launch->is_object()) return kinds;
  for (auto it = launch->begin(); it != launch->end(); ++it) kinds.push_back(it.key());
  return kinds;
}

bool can_play_online(const Json& engine) { return launch_entry(engine, "online") != nullptr; }
bool engine_game_args(const Json& engine) { return json_flag(engine, "game_args"); }
bool engine_is_default(const Json& engine) { return json_flag(engine, "default"); }

Json engine_bits(const Json& engine) {
  const Json* bits = json_member(engine, "bits");
  return bits != nullptr ? *bits : Json(0);
}

std::string engine_build(const Json& engine) { return json_text_or_empty(engine, "build"); }
bool engine_build_from_hash(const Json& engine) { return json_flag(engine, "build_from_hash"); }
bool engine_version_from_exe(const Json& engine) { return json_flag(engine, "version_from_exe"); }
std::string engine_update_of(const Json& engine) { return json_text_or_empty(engine, "update_of"); }
std::string engine_license(const Json& engine) { return json_text_or_empty(engine, "license"); }
std::string engine_note(const Json& engine) { return json_text_or_empty(engine, "note"); }

std::vector<std::string> needed_content_ids(const Json& engine) {
  const Json* needs = json_member(engine, "needs");
  if (needs == nullptr) return {};
  return json_text_items(*needs, "content");
}

std::optional<GameFileFolder> engine_replays(const Json& engine) { return game_file_folder(engine, "replays"); }
std::optional<GameFileFolder> engine_saves(const Json& engine) { return game_file_folder(engine, "saves"); }

LogRules engine_log_rules(const Json& engine) {
  LogRules rules;
  const Json* logs = json_member(engine, "logs");
  if (logs == nullptr || !logs->is_object()) return rules;
  rules.crash = json_text_items(*logs, "crash");
  rules.ended_well = json_text_or_empty(*logs, "ended_well");
  return rules;
}

std::string content_kind(const Json& pack) { return json_text_or_empty(pack, "kind"); }
std::string content_path_text(const Json& pack) { return json_text_or_empty(pack, "path"); }
std::vector<std::string> content_files(const Json& pack) { return json_text_items(pack, "files"); }
std::vector<std::string> content_folders(const Json& pack) { return json_text_items(pack, "folders"); }
std::string content_repair(const Json& pack) { return json_text_or_empty(pack, "repair"); }
std::string content_license_note(const Json& pack) { return json_text_or_empty(pack, "license_note"); }
std::string content_archive_text(const Json& pack) { return json_text_or_empty(pack, "archive"); }

std::string content_inside(const Json& pack) {
  std::string inside = json_text_or_empty(pack, "inside");
  size_t start = inside.find_first_not_of('/');
  if (start == std::string::npos) return {};
  size_t end = inside.find_last_not_of('/');
  return inside.substr(start, end - start + 1);
}

std::vector<PlaceItem> content_place(const Json& pack) {
  std::vector<PlaceItem> items;
  const Json* place = json_member(pack, "place");
  if (place == nullptr || !place->is_array()) return items;
  // An item that is not an object names nothing: it stays in the list with
  // both texts empty, so the install refuses it rather than skipping a copy.
  for (const Json& item : *place) items.push_back({json_text_or_empty(item, "from"), json_text_or_empty(item, "to")});
  return items;
}

}  // namespace tarn
