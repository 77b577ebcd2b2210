// A path named by the page exactly, whatever its bytes. A path's text
// (path_text) replaces bytes that are not UTF-8, so it names no file when the
// name on disk is not UTF-8; its bytes travel as a percent-encoded text
// beside it, and what the page sends back is turned into that exact path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn {

// The path's bytes as a text JSON carries whole: ASCII letters, digits and
// "-._~" as they are, every other byte "%" and two upper-case hex digits.
std::string path_bytes_text(const std::filesystem::path& path);

// True when the path's text (path_text) is not the path itself: its bytes are
// not UTF-8, so the text names another file or none.
bool path_text_is_lossy(const std::filesystem::path& path);

// The path of a text that path_bytes_text made. None when the text is empty,
// holds a byte path_bytes_text would have encoded, a "%" without two hex
// digits after it, or a NUL byte (no path holds one).
std::optional<std::filesystem::path> path_from_bytes_text(std::string_view text);

// The file a page's OBJECT names under KEY: the path of its KEY + "_bytes"
// text when that is a path's bytes text, else its KEY text (the empty text
// when it has none) as a path.
std::filesystem::path named_path(const Json& object, std::string_view key);

}  // namespace tarn
