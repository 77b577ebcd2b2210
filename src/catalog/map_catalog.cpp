#include "catalog/map_catalog.hpp"

#include <system_error>

#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "catalog/map_scan.hpp"
#include "core/text.hpp"
#include "platform/cache_origin.hpp"

namespace tarn::catalog {
namespace fs = std::filesystem;

namespace {

// The catalog file's text when it can be read as UTF-8.
std::optional<std::string> read_catalog_text(const fs::path& project) {
  return read_text_file(catalog_file_path(project), read_cap::kCache);
}

}  // namespace

std::optional<Json> cut_catalog_array(std::string_view text) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  size_t open = text.find('[', equals);
  size_t close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto array = parse_json(text.substr(open, close - open + 1));
  if (!array || !array->is_array()) return std::nullopt;
  return array;
}

std::string cache_address(std::string_view relative_path) {
  std::string address(platform::kCacheOrigin);
  address += '/';
  address += relative_path;
  return address;
}

Json read_map_catalog(const std::optional<fs::path>& project) {
  if (!project) return Json::array();
  std::error_code ec;
  if (!fs::is_regular_file(catalog_file_path(*project), ec)) {
    (void)rebuild_map_catalog(*project, nullptr);  // its message reaches the player through refresh_maps only
  }
  // The page's list, worked out again only when the catalog file changed.
  static FileMemo<Json> lists;
  return lists.get(catalog_file_path(*project), [&](const fs::path&) {
    auto text = read_catalog_text(*project);
    if (!text) return Json::array();
    auto catalog = cut_catalog_array(*text);
    if (!catalog) return Json::array();
    Json maps = Json::array();
    for (Json& map : keep_multiplayer_maps(catalog->get_ref<const Json::array_t&>())) {
      if (auto preview = json_text(map, "preview")) map["preview"] = cache_address(*preview);
      maps.push_back(std::move(map));
    }
    return maps;
  });
}

std::optional<Json> find_own_catalog_map(const fs::path& project, std::string_view folder) {
  auto text = read_catalog_text(project);
  if (!text) return std::nullopt;
  auto catalog = cut_catalog_array(*text);
  if (!catalog) return std::nullopt;
  for (const Json& map : *catalog) {
    if (!ascii_equal_ignoring_case(json_text_or_empty(map, "folder"), folder)) continue;
    if (json_text_or_empty(map, "source") == "yours") return map;
  }
  return std::nullopt;
}

}  // namespace tarn::catalog
