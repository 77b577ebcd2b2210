#include "catalog/map_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <cstdio>
#include <set>
#include <system_error>

#include "base/config.hpp"
#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "base/task_pool.hpp"
#include "catalog/lua_string.hpp"
#include "catalog/map_preview.hpp"
#include "core/sort.hpp"
#include "core/utf8.hpp"
#include "game/game_folders.hpp"
#include "game/install_search.hpp"

namespace tarn::catalog {
namespace fs = std::filesystem;

// ---- The pattern set

namespace {

// A quoted literal. The repeats are possessive: giving back a character can
// never let the closing quote match (it would leave a plain character or a
// backslash next), so the matches are those of the plain repeats, but without
// a backtracking frame per character a literal of megabytes still matches.
// A backslash escapes any character, a line break too (Lua's escaped line
// break), so "(?s:.)" in place of ".".
constexpr std::string_view kFieldTail =
    R"re(\s*=\s*("(?:[^"\\]++|\\(?s:.))*+"|'(?:[^'\\]++|\\(?s:.))*+'))re";
constexpr std::string_view kNumber = R"re((-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?))re";

std::string position_pattern() {
  std::string pattern = R"re(\[\s*['"]position['"]\s*\]\s*=\s*VECTOR3\s*\(\s*)re";
  pattern += kNumber;
  pattern += R"(\s*,\s*)";
  pattern += kNumber;
  pattern += R"(\s*,\s*)";
  pattern += kNumber;
  pattern += R"(\s*\))";
  return pattern;
}

}  // namespace

std::string lua_field_pattern(std::string_view key) {
  std::string pattern = "\\b";
  for (char c : key) {
    // Every other byte is escaped as the character of that number: the
    // scenario is read as Latin-1, so the key matches the file's own bytes,
    // and a key that is not UTF-8 can never make the pattern invalid.
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (plain) {
      pattern.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x{%02x}", byte);
      pattern += escaped;
    }
  }
  pattern += kFieldTail;
  return pattern;
}

MapPatterns::MapPatterns()
    : loc_tag("<LOC [^>]*>"),
      ffa_team(R"re((?s)name\s*=\s*['"]FFA['"]\s*,\s*armies\s*=\s*\{([^}]*)\})re"),
      quoted_name(R"re('([^']*)'|"([^"]*)")re"),
      army_name(R"re('(ARMY_\d+)'|"(ARMY_\d+)")re"),
      army_block(R"re((?s)\[\s*['"](ARMY_\d+)['"]\s*\]\s*=\s*\{(.*?)\})re"),
      position(position_pattern()),
      size(R"re(\bsize\s*=\s*\{\s*(\d+)\s*,\s*(\d+)\s*\})re"),
      name_field(lua_field_pattern("name")),
      description_field(lua_field_pattern("description")),
      type_field(lua_field_pattern("type")),
      save_field(lua_field_pattern("save")) {}

// ---- Fields

namespace {

std::string quoted_field(const MapPatterns& patterns, const Pattern& field, std::string_view text,
                         UnknownEscapes unknown) {
  auto match = field.find(text);
  if (!match) return {};
  std::string_view literal = match->group(text, 1);
  std::string_view inner = literal.size() >= 2 ? literal.substr(1, literal.size() - 2) : std::string_view();

  auto without_tags = [&patterns](std::string_view text) {
    std::string kept;
    size_t kept_from = 0;
    patterns.loc_tag.for_each(text, [&](const Pattern::Match& tag) {
      kept.append(text.substr(kept_from, tag.groups[0].first - kept_from));
      kept_from = tag.groups[0].second;
    });
    kept.append(text.substr(kept_from));
    return kept;
  };

  // The text as the game's Lua reads it; a card shows one line, so an
  // escaped line break is one blank there.
  const std::vector<char32_t> points = utf8_code_points(inner);
  if (auto read = read_lua_quoted(std::u32string_view(points.data(), points.size()), EscapedBytes::latin1, unknown)) {
    std::replace(read->begin(), read->end(), '\n', ' ');
    return std::string(trim_white_space(without_tags(*read)));
  }

  // A string the reader won't take stays as written, but for its \n escapes.
  const std::string raw = without_tags(inner);
  std::string value;
  value.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
      value.push_back(' ');
      ++i;
    } else {
      value.push_back(raw[i]);
    }
  }
  return std::string(trim_white_space(value));
}

}  // namespace

std::string lua_string_field(const MapPatterns& patterns, const Pattern& field, std::string_view text) {
  return quoted_field(patterns, field, text, UnknownEscapes::character);
}

std::string lua_path_field(const MapPatterns& patterns, const Pattern& field, std::string_view text) {
  return quoted_field(patterns, field, text, UnknownEscapes::refused);
}

std::string lua_string_field(std::string_view text, std::string_view key) {
  static const MapPatterns patterns;
  Pattern field(lua_field_pattern(key));
  return lua_string_field(patterns, field, text);
}

// ---- Folders, armies and positions

std::vector<std::string> catalog_read_dir(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(utf8_lossy(it->path().filename().native()));
  }
  return names;
}

std::vector<std::string> scenario_army_names(const MapPatterns& patterns, std::string_view text) {
  std::vector<std::string> names;
  if (auto team = patterns.ffa_team.find(text)) {
    std::string_view listed = team->group(text, 1);
    patterns.quoted_name.for_each(listed, [&](const Pattern::Match& quoted) {
      names.emplace_back(quoted.has(1) ? quoted.group(listed, 1) : quoted.group(listed, 2));
    });
  }
  if (!names.empty()) return names;

  patterns.army_name.for_each(text, [&](const Pattern::Match& army) {
    names.emplace_back(army.has(1) ? army.group(text, 1) : army.group(text, 2));
  });
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return armies_by_number(a, b); });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// A number the position pattern matched; one too large for a double is an
// infinity (the catalog writes it as null), one too small is zero.
double parse_coordinate(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range) return 0;
  bool negative = !text.empty() && text.front() == '-';
  // Out of range: the decimal exponent of the first significant digit decides.
  std::string_view digits = text.substr(negative ? 1 : 0);
  size_t exponent_at = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, exponent_at);
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view e = digits.substr(exponent_at + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    if (std::from_chars(e.data(), e.data() + e.size(), exponent).ec != std::errc()) {
      exponent = (!e.empty() && e.front() == '-') ? std::numeric_limits<long long>::min() / 2
                                                    : std::numeric_limits<long long>::max() / 2;
    }
  }
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  size_t first = whole.find_first_not_of('0');
  long long magnitude = 0;
  if (first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first);
  } else if (point != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(point + 1);
    size_t nonzero = fraction.find_first_not_of('0');
    if (nonzero == std::string_view::npos) return negative ? -0.0 : 0.0;
    magnitude = -static_cast<long long>(nonzero);
  } else {
    return negative ? -0.0 : 0.0;
  }
  bool huge = magnitude + exponent > 0;  // exponents are clamped far from overflow above
  double result = huge ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

uint64_t parse_size(std::string_view digits) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

ArmyPositions save_script_positions(const MapPatterns& patterns, std::string_view text) {
  ArmyPositions positions;
  patterns.army_block.for_each(text, [&](const Pattern::Match& block) {
    std::string_view army = block.group(text, 1);
    if (positions.find(army) != positions.end()) return;
    std::string_view body = block.group(text, 2);
    auto position = patterns.position.find(body);
    if (!position) return;
    positions.emplace(std::string(army),
                      std::pair{parse_coordinate(position->group(body, 1)), parse_coordinate(position->group(body, 3))});
  });
  return positions;
}

std::string scenario_file_name(std::string_view folder) { return std::string(folder) + "_scenario.lua"; }

std::string save_script_name(std::string_view save_field, std::string_view scenario_file_name) {
  if (!save_field.empty()) {
    std::string path(save_field);
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  constexpr std::string_view kScenario = "_scenario.lua";
  constexpr std::string_view kSave = "_save.lua";
  std::string name;
  size_t from = 0;
  for (size_t at = scenario_file_name.find(kScenario); at != std::string_view::npos;
       at = scenario_file_name.find(kScenario, from)) {
    name.append(scenario_file_name.substr(from, at - from));
    name.append(kSave);
    from = at + kScenario.size();
  }
  name.append(scenario_file_name.substr(from));
  return name;
}

std::optional<Json> map_entry_read(const MapPatterns& patterns, const fs::path& scenario, fs::path* save_read) {
  auto bytes = read_file_whole(scenario, read_cap::kScript);
  if (!bytes) return std::nullopt;
  const std::string text = latin1_to_utf8(*bytes);
  bytes.reset();

  Json entry = Json::object();
  entry["name"] = lua_string_field(patterns, patterns.name_field, text);
  entry["description"] = lua_string_field(patterns, patterns.description_field, text);
  entry["type"] = lua_string_field(patterns, patterns.type_field, text);
  if (auto size = patterns.size.find(text)) {
    entry["size"] = Json::array({parse_size(size->group(text, 1)), parse_size(size->group(text, 2))});
  } else {
    entry["size"] = nullptr;
  }

  const std::vector<std::string> armies = scenario_army_names(patterns, text);
  ArmyPositions positions;
  std::string save_name = save_script_name(lua_path_field(patterns, patterns.save_field, text),
                                           path_text(scenario.filename()));
  const fs::path save_path = scenario.parent_path() / fs::path(save_name);
  if (save_read != nullptr) *save_read = save_path;
  if (auto save = read_file_whole(save_path, read_cap::kScript)) {
    positions = save_script_positions(patterns, latin1_to_utf8(*save));
  }
  entry["players"] = static_cast<uint64_t>(armies.size());
  entry["spots"] = collect_army_positions(armies, positions);
  return entry;
}

// ---- The scan

std::string catalog_file_text(const Json& catalog) {
  const std::string array = dump_pretty(catalog);
  std::string text;
  text.reserve(kCatalogComment.size() + kCatalogAssignment.size() + array.size() + 2);
  text += kCatalogComment;
  text += kCatalogAssignment;
  text += array;
  text += ";\n";
  return text;
}

namespace {

struct MapSource {
  fs::path folder;
  std::string_view label;
  fs::path preview_folder;          // where its previews are written
  std::string preview_prefix;       // their path relative to the cache folder
};

// rint(width / 51.2), ties to even, saturated to the signed 64-bit range.
int64_t size_in_km(double width) {
  double km = std::nearbyint(width / 51.2);
  if (std::isnan(km)) return 0;
  if (km >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (km <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(km);
}

}  // namespace

namespace {

// One map folder to read, found in the first (serial) pass.
struct MapJob {
  const MapSource* source;
  std::string folder_name;
  fs::path map_folder;
  fs::path scenario;
};

// What the parallel pass made of one map.
struct ScannedMap {
  std::optional<Json> entry;  // none: no map for the catalog
  bool previewed = false;
  std::optional<FileStamp> map_stamp;  // of the .vlmap the preview was made from
};

// The .vlmap stamps of the previews the last scan made, by the preview's
// path relative to the cache folder: a preview whose map has the same
// stamp is kept rather than made again.
using PreviewStamps = std::map<std::string, FileStamp, std::less<>>;

PreviewStamps read_preview_stamps(const fs::path& file) {
  PreviewStamps stamps;
  auto text = read_file_bounded(file, read_cap::kCache);
  if (!text) return stamps;
  auto document = parse_json(*text);
  if (!document || !document->is_object()) return stamps;
  for (const auto& [preview, pair] : document->items()) {
    if (!pair.is_array() || pair.size() != 2) continue;
    auto size = json_u64(pair[0]);
    auto modified = json_i64(pair[1]);
    if (size && modified) stamps[preview] = FileStamp{*size, *modified};
  }
  return stamps;
}

std::string preview_stamps_text(const PreviewStamps& stamps) {
  Json document = Json::object();
  for (const auto& [preview, stamp] : stamps) {
    document[preview] = Json::array({static_cast<uint64_t>(stamp.size), stamp.modified});
  }
  return dump_compact(document);
}

// A map's entry as its two scripts gave it, with their stamps then.
struct RememberedEntry {
  FileStamp scenario;
  fs::path save;
  std::optional<FileStamp> save_stamp;
  std::optional<Json> entry;
};

// The entry of SCENARIO, read again only when it or its save script changed
// since an earlier scan of this process: a rescan then reads no script.
std::optional<Json> entry_remembered(const MapPatterns& patterns, const fs::path& scenario) {
  static std::mutex mutex;
  static std::map<std::string, RememberedEntry> remembered;
  std::optional<FileStamp> stamp = file_stamp(scenario);
  if (stamp) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = remembered.find(scenario.native());
    if (found != remembered.end() && found->second.scenario == *stamp &&
        file_stamp(found->second.save) == found->second.save_stamp) {
      return found->second.entry;
    }
  }
  RememberedEntry read;
  read.entry = map_entry_read(patterns, scenario, &read.save);
  read.save_stamp = file_stamp(read.save);
  bool settled = stamp && file_stamp(scenario) == stamp && !recently_modified(*stamp) &&
                 !(read.save_stamp && recently_modified(*read.save_stamp));
  if (settled) {
    read.scenario = *stamp;
    std::lock_guard<std::mutex> lock(mutex);
    if (remembered.size() >= FileMemo<int>::kMaxEntries) remembered.clear();
    remembered[scenario.native()] = read;
  }
  return read.entry;
}

ScannedMap scan_one_map(const MapPatterns& patterns, const MapJob& job, const PreviewStamps& earlier,
                        bool preview_folder_ready) {
  ScannedMap scanned;
  scanned.entry = entry_remembered(patterns, job.scenario);
  if (!scanned.entry) return scanned;
  std::string type = json_text_or_empty(*scanned.entry, "type");
  if (!type.empty() && type != "skirmish") {
    scanned.entry.reset();
    return scanned;
  }
  if (!preview_folder_ready) return scanned;
  const fs::path map_file = job.map_folder / fs::path(job.folder_name + ".vlmap");
  const fs::path preview_file = job.source->preview_folder / fs::path(job.folder_name + ".png");
  scanned.map_stamp = file_stamp(map_file);
  auto known = earlier.find(job.source->preview_prefix + job.folder_name + ".png");
  bool unchanged = scanned.map_stamp && known != earlier.end() && known->second == *scanned.map_stamp &&
                   regular_file_at(preview_file);
  scanned.previewed = unchanged || write_map_preview(map_file, preview_file);
  // A map changed while it was read must not pass for the one previewed, nor
  // one changed a moment ago (its next change could keep the same stamp).
  bool changed_meanwhile = !unchanged && file_stamp(map_file) != scanned.map_stamp;
  if (changed_meanwhile || (scanned.map_stamp && recently_modified(*scanned.map_stamp))) scanned.map_stamp.reset();
  return scanned;
}

}  // namespace

Result<ScanCounts> map_catalog_scan(const fs::path& game_maps, const std::optional<fs::path>& player_maps,
                                    const fs::path& cache) {
  const fs::path previews = cache / kPreviewFolderName;
  if (Status made = make_folders(previews); !made) return Result<ScanCounts>::failure(made.error());
  std::error_code ec;

  if (!fs::is_directory(game_maps, ec)) return Result<ScanCounts>::failure("No maps folder at " + path_text(game_maps));
  std::vector<MapSource> sources;
  sources.push_back({game_maps, "game", previews, std::string(kPreviewFolderName) + "/"});
  if (player_maps && fs::is_directory(*player_maps, ec)) {
    sources.push_back({*player_maps, "yours", previews / kPlayerPreviewFolderName,
                       std::string(kPreviewFolderName) + "/" + std::string(kPlayerPreviewFolderName) + "/"});
  }

  // First pass, in catalog order: which folders hold a map, the first of each name winning.
  std::set<std::string, std::less<>> taken;
  std::vector<MapJob> jobs;
  std::vector<bool> preview_folder_ready(sources.size(), false);
  for (size_t s = 0; s < sources.size(); ++s) {
    const MapSource& source = sources[s];
    std::vector<std::string> names = catalog_read_dir(source.folder);
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return byte_less(a, b); });
    size_t first_job = jobs.size();
    for (const std::string& folder_name : names) {
      if (taken.count(folder_name) != 0) continue;
      const fs::path map_folder = source.folder / fs::path(folder_name);
      const fs::path scenario = map_folder / fs::path(scenario_file_name(folder_name));
      if (!fs::is_regular_file(scenario, ec)) continue;
      taken.insert(folder_name);
      jobs.push_back({&source, folder_name, map_folder, scenario});
    }
    preview_folder_ready[s] = source.preview_folder == previews;
    if (!preview_folder_ready[s] && jobs.size() > first_job) {
      preview_folder_ready[s] = create_folders(source.preview_folder).ok();
    }
  }

  // Second pass, across the cores: each map's facts and preview.
  const fs::path stamps_file = cache / kPreviewStampsFileName;
  const PreviewStamps earlier = read_preview_stamps(stamps_file);
  const MapPatterns patterns;
  std::vector<ScannedMap> scanned(jobs.size());
  parallel_for("tarn-map-scan", jobs.size(), [&](size_t i) {
    size_t s = static_cast<size_t>(jobs[i].source - sources.data());
    scanned[i] = scan_one_map(patterns, jobs[i], earlier, preview_folder_ready[s]);
  });

  Json catalog = Json::array();
  ScanCounts counts;
  PreviewStamps stamps;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!scanned[i].entry) continue;
    const MapSource& source = *jobs[i].source;
    const std::string& folder_name = jobs[i].folder_name;
    bool previewed = scanned[i].previewed;
    std::string preview = source.preview_prefix + folder_name + ".png";
    if (previewed && scanned[i].map_stamp) stamps[preview] = *scanned[i].map_stamp;

    Json map = std::move(*scanned[i].entry);
    map["folder"] = folder_name;
    map["preview"] = previewed ? Json(preview) : Json(nullptr);
    map["source"] = source.label;
    const Json& size = map["size"];
    if (size.is_array() && !size.empty() && size[0].is_number()) map["km"] = size_in_km(size[0].get<double>());

    catalog.push_back(std::move(map));
    ++counts.maps;
    if (source.label == "yours") ++counts.yours;
    if (previewed) ++counts.with_previews;
  }

  // The catalog is made again by the next scan: it need not be flushed to disk.
  Status written = write_file_whole(cache / kCatalogFileName, catalog_file_text(catalog), Durability::cache);
  if (!written) return Result<ScanCounts>::failure("Could not write the map catalog: " + written.error());
  // Without its stamps the next scan only makes every preview again.
  (void)write_file_whole(stamps_file, preview_stamps_text(stamps), Durability::cache);
  return counts;
}

fs::path catalog_cache_folder(const fs::path& project) { return launcher_folder(project) / "cache"; }

fs::path catalog_file_path(const fs::path& project) { return catalog_cache_folder(project) / kCatalogFileName; }

Result<std::string> rebuild_map_catalog(const fs::path& project, const App* app) {
  auto install = find_game_installs(project);
  if (!install) return Result<std::string>::failure("Durnmarch was not found, so its maps can't be read.");
  auto scanned = map_catalog_scan(install->dir / "maps", user_maps_folder(), catalog_cache_folder(project));
  if (!scanned) return Result<std::string>::failure(scanned.error());
  std::string summary = std::to_string(scanned->maps) + " maps (" + std::to_string(scanned->yours) + " of yours), " +
                        std::to_string(scanned->with_previews) + " with previews";
  // "0 of yours" alone would hide a maps folder the player can't read.
  if (app == nullptr) return summary;
  if (auto unlisted = unlisted_maps_text(*app)) summary += ". " + *unlisted;
  return summary;
}

}  // namespace tarn::catalog
