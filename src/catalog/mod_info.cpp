#include "catalog/mod_info.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "catalog/lua_string.hpp"
#include "catalog/pattern.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_word_char(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

std::string to_utf8(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// The "=" run after OPEN; returns the level and the index after the run.
std::pair<size_t, size_t> count_equals(const std::u32string& chars, size_t from) {
  size_t i = from;
  while (i < chars.size() && chars[i] == '=') ++i;
  return {i - from, i};
}

// A number token: an integer within 64 bits, else a finite double with at
// most one ".", else null.
Json number_value(const std::string& token) {
  int64_t integer = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), integer);
  if (ec == std::errc() && end == token.data() + token.size()) return Json(integer);
  size_t dots = 0;
  for (char c : token) dots += c == '.';
  if (dots > 1) return nullptr;
  double real = 0;
  auto [dend, dec] = std::from_chars(token.data(), token.data() + token.size(), real, std::chars_format::fixed);
  if (dec == std::errc::result_out_of_range && dend == token.data() + token.size()) {
    // A whole part of 1 or more can only overflow (not finite: null); a
    // whole part of 0 can only underflow, to a finite zero.
    size_t point = token.find('.');
    std::string_view whole = std::string_view(token).substr(0, point);
    if (whole.find_first_of("123456789") != std::string_view::npos) return nullptr;
    return Json(token.front() == '-' ? -0.0 : 0.0);
  }
  if (dec != std::errc() || dend != token.data() + token.size() || !std::isfinite(real)) return nullptr;
  return Json(real);
}

struct Tokenizer {
  explicit Tokenizer(const std::u32string& text) : chars(text) {}
  const std::u32string& chars;
  ModInfoFields fields;
  size_t pos = 0;
  int32_t depth = 0;
  std::optional<std::string> last_identifier;
  std::optional<std::string> pending_key;

  char32_t at(size_t i) const { return i < chars.size() ? chars[i] : U'\0'; }
  bool has(size_t i) const { return i < chars.size(); }

  void value(Json v, size_t next) {
    if (pending_key && depth == 0) fields[*pending_key] = std::move(v);
    pending_key.reset();
    last_identifier.reset();
    pos = next;
  }

  void comment() {
    size_t dash = pos;
    if (at(dash + 2) == '[' && has(dash + 3)) {
      auto [level, after] = count_equals(chars, dash + 3);
      if (has(after) && chars[after] == '[') {
        pos = read_long_bracket(chars, after + 1, level).second;
        return;
      }
    }
    size_t i = dash;
    while (i < chars.size() && chars[i] != '\n') ++i;
    pos = i;
  }

  // The string runs to its closing quote (a backslash takes the character
  // after it along), or to the end of the text.
  void quoted() {
    const char32_t quote = chars[pos];
    const size_t start = pos + 1;
    size_t i = start;
    while (i < chars.size() && chars[i] != quote) i += chars[i] == '\\' && has(i + 1) ? 2 : 1;
    const std::u32string_view body = std::u32string_view(chars).substr(start, i - start);
    const size_t next = i < chars.size() ? i + 1 : i;
    if (auto read = read_lua_quoted(body, EscapedBytes::utf8)) return value(std::move(*read), next);

    // One Lua wouldn't read: "n" and "t" escapes, any other character after a
    // backslash stands for itself.
    std::u32string text;
    for (size_t at = 0; at < body.size(); ++at) {
      char32_t c = body[at];
      if (c == '\\' && at + 1 < body.size()) {
        const char32_t e = body[++at];
        c = e == 'n' ? U'\n' : e == 't' ? U'\t' : e;
      }
      text += c;
    }
    value(to_utf8(text), next);
  }

  void run() {
    while (pos < chars.size()) {
      char32_t c = chars[pos];
      if (c == '-' && at(pos + 1) == '-') {
        comment();
      } else if (c == '[' && has(pos + 1)) {
        auto [level, after] = count_equals(chars, pos + 1);
        if (has(after) && chars[after] == '[') {
          auto [text, next] = read_long_bracket(chars, after + 1, level);
          size_t lead = 0;
          while (lead < text.size() && text[lead] == '\n') ++lead;
          value(to_utf8(text.substr(lead)), next);
        } else {
          ++pos;
        }
      } else if (c == '{') {
        ++depth;
        pending_key.reset();
        ++pos;
      } else if (c == '}') {
        --depth;
        ++pos;
      } else if (c == '=') {
        if (at(pos + 1) != '=') {
          if (depth == 0) {
            pending_key = std::move(last_identifier);
            last_identifier.reset();
          } else {
            pending_key.reset();
          }
        }
        ++pos;
      } else if (c == '"' || c == '\'') {
        quoted();
      } else if (is_ascii_letter(c) || c == '_') {
        size_t end = pos;
        while (end < chars.size() && is_word_char(chars[end])) ++end;
        std::string word = to_utf8(chars.substr(pos, end - pos));
        if (word == "true") {
          value(true, end);
        } else if (word == "false") {
          value(false, end);
        } else if (word == "nil") {
          value(nullptr, end);
        } else {
          last_identifier = std::move(word);
          pos = end;
        }
      } else if (is_ascii_digit(c) || (c == '-' && is_ascii_digit(at(pos + 1)))) {
        size_t end = pos + 1;
        while (end < chars.size() && (is_ascii_digit(chars[end]) || chars[end] == '.')) ++end;
        value(number_value(to_utf8(chars.substr(pos, end - pos))), end);
      } else {
        ++pos;
      }
    }
  }
};

}  // namespace

std::pair<std::u32string, size_t> read_long_bracket(const std::u32string& chars, size_t start, size_t level) {
  if (start >= chars.size()) return {U"", chars.size()};
  std::u32string closing = U"]" + std::u32string(level, U'=') + U"]";
  size_t found = chars.find(closing, start);
  if (found == std::u32string::npos) return {chars.substr(start), chars.size()};
  return {chars.substr(start, found - start), found + level + 2};
}

ModInfoFields read_mod_info_fields(std::string_view text) {
  auto points = utf8_code_points(text);
  std::u32string chars(points.begin(), points.end());
  Tokenizer tokenizer{chars};
  tokenizer.run();
  return std::move(tokenizer.fields);
}

std::string mod_info_string(const ModInfoFields& fields, std::string_view key) {
  auto it = fields.find(key);
  if (it == fields.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

bool mod_info_flag(const ModInfoFields& fields, std::string_view key, bool fallback) {
  auto it = fields.find(key);
  if (it == fields.end() || !it->second.is_boolean()) return fallback;
  return it->second.get<bool>();
}

Json mod_info_version(const ModInfoFields& fields) {
  auto it = fields.find("version");
  if (it == fields.end()) return Json(int64_t{1});
  return it->second;
}

std::vector<std::string> lua_list_field(std::string_view raw, std::string_view key) {
  std::string lossy;
  if (!is_valid_utf8(raw)) {
    lossy = utf8_lossy(raw);
    raw = lossy;
  }
  std::vector<std::string> items;
  const catalog::Pattern list("(?m)^\\s*" + std::string(key) + "\\s*=\\s*\\{([^}]*)\\}");
  auto found = list.find(raw);
  if (!found) return items;
  std::string_view body = found->group(raw, 1);

  static const catalog::Pattern item_pattern("\"([^\"]+)\"|'([^']+)'");
  item_pattern.for_each(body, [&](const catalog::Pattern::Match& item) {
    items.emplace_back(item.has(1) ? item.group(body, 1) : item.group(body, 2));
  });
  return items;
}

}  // namespace tarn
