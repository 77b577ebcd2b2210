/*
 * Makes a new, uniquely named folder in the system's temporary directory, or returns nothing on
 * failure.
 */
#include "platform/temp_folder.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace tarn::platform {

std::optional<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // mkdtemp() writes the chosen name over the six X, so this must be a writable string.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

}  // namespace tarn::platform
