#include "game/game_build.hpp"

#include <system_error>

#include "base/files.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace tarn {

std::optional<std::string> build_of_folder(const std::filesystem::path& folder) {
  auto text = read_text_file(folder / "VERSION.json", read_cap::kConfig);
  if (!text) return std::nullopt;
  auto document = parse_json(skip_byte_order_marks(*text));
  if (!document) return std::nullopt;
  return json_text(*document, "build");
}

std::string installed_game_build(const std::filesystem::path& project) {
  return build_of_folder(project / "releases" / "play").value_or("");
}

bool is_dev_copy(const std::filesystem::path& project) {
  std::error_code ec;
  return std::filesystem::is_regular_file(project / "tools" / "release.ps1", ec);
}

}  // namespace tarn
