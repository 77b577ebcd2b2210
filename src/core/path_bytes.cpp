#include "core/path_bytes.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

bool passes_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

}  // namespace

std::string path_bytes_text(const std::filesystem::path& path) { return url_encode(path.native()); }

bool path_text_is_lossy(const std::filesystem::path& path) { return !is_valid_utf8(path.native()); }

std::optional<std::filesystem::path> path_from_bytes_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!passes_as_is(static_cast<unsigned char>(text[i]))) return std::nullopt;
      bytes += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    std::optional<int> high = hex_digit(text[i + 1]);
    std::optional<int> low = hex_digit(text[i + 2]);
    if (!high || !low) return std::nullopt;
    char byte = static_cast<char>(*high * 16 + *low);
    // A NUL would end the path where the system reads it: another file.
    if (byte == '\0') return std::nullopt;
    bytes += byte;
    i += 2;
  }
  return std::filesystem::path(std::move(bytes));
}

std::filesystem::path named_path(const Json& object, std::string_view key) {
  std::string bytes_key = std::string(key) + "_bytes";
  if (std::optional<std::string> bytes = json_text(object, bytes_key)) {
    if (std::optional<std::filesystem::path> path = path_from_bytes_text(*bytes)) return *path;
  }
  return std::filesystem::path(json_text_or_empty(object, key));
}

}  // namespace tarn
