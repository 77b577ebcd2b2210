#include "catalog/lua_string.hpp"

#include "core/utf8.hpp"

namespace tarn {

std::optional<std::string> read_lua_quoted(std::u32string_view body, EscapedBytes bytes, UnknownEscapes unknown) {
  std::string text;
  text.reserve(body.size());
  auto put_byte = [&](unsigned value) {
    if (bytes == EscapedBytes::latin1) {
      append_utf8(text, static_cast<char32_t>(value));
    } else {
      text.push_back(static_cast<char>(value));
    }
  };
  bool raw_bytes = false;  // an escape put a byte of its own into UTF-8 text
  size_t i = 0;
  while (i < body.size()) {
    const char32_t c = body[i];
    if (c == '\n' || c == '\r') return std::nullopt;  // Lua ends the string there: unfinished
    if (c != '\\') {
      append_utf8(text, c);
      ++i;
      continue;
    }
    if (i + 1 == body.size()) return std::nullopt;
    const char32_t e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a': text.push_back('\a'); break;
      case 'b': text.push_back('\b'); break;
      case 'f': text.push_back('\f'); break;
      case 'n': text.push_back('\n'); break;
      case 'r': text.push_back('\r'); break;
      case 't': text.push_back('\t'); break;
      case 'v': text.push_back('\v'); break;
      case '\\':
      case '"':
      case '\'':
        text.push_back(static_cast<char>(e));
        break;
      case '\n':
      case '\r':
        // The pair CR LF (or LF CR) is one line break, as Lua counts lines.
        if (i < body.size() && (body[i] == '\n' || body[i] == '\r') && body[i] != e) ++i;
        text.push_back('\n');
        break;
      default: {
        if (e < '0' || e > '9') {
          if (unknown == UnknownEscapes::refused) return std::nullopt;
          append_utf8(text, e);
          break;
        }
        // At most three digits: the value stays below 1000, far from overflow.
        unsigned value = static_cast<unsigned>(e - '0');
        for (int more = 0; more < 2 && i < body.size() && body[i] >= '0' && body[i] <= '9'; ++more, ++i) {
          value = value * 10 + static_cast<unsigned>(body[i] - '0');
        }
        if (value > 255) return std::nullopt;
        put_byte(value);
        raw_bytes = raw_bytes || value >= 0x80;
      }
    }
  }
  if (bytes == EscapedBytes::utf8 && raw_bytes && !is_valid_utf8(text)) return utf8_lossy(text);
  return text;
}

}  // namespace tarn
