// Any text the page sends as a path's bytes: one that reads names a path
// without a NUL whose bytes text reads back to the same path; and any path's
// bytes make a text that reads back to them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/path_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto path = tarn::path_from_bytes_text(text)) {
    if (path->native().find('\0') != std::string::npos) std::abort();
    const auto again = tarn::path_from_bytes_text(tarn::path_bytes_text(*path));
    if (!again || again->native() != path->native()) std::abort();
  }
  if (!text.empty() && text.find('\0') == std::string_view::npos) {
    const auto back = tarn::path_from_bytes_text(tarn::path_bytes_text(std::filesystem::path(std::string(text))));
    if (!back || back->native() != text) std::abort();
  }
  return 0;
}
