// UTF-8 helpers used wherever outside text meets the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Latin-1 bytes to UTF-8 text.
std::string latin1_to_utf8(std::string_view bytes);

// Code points of valid UTF-8 text (invalid bytes count as U+FFFD each subpart).
std::vector<char32_t> utf8_code_points(std::string_view text);
size_t utf8_length(std::string_view text);  // number of code points
// The first COUNT code points of TEXT (all of it when shorter).
std::string utf8_prefix(std::string_view text, size_t count);
void append_utf8(std::string& out, char32_t code_point);

// Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// TEXT without any leading UTF-8 byte-order marks (some tools write several).
std::string_view skip_byte_order_marks(std::string_view text);

// Text without leading and trailing White_Space code points.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarn
