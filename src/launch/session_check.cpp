#include "launch/session_check.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/utf8.hpp"

namespace tarn {
namespace {


bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code without its comment lines; line breaks become "\n".
std::string without_comment_lines(std::string_view text) {
  std::string code;
  bool first = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_white_space(line).starts_with("--")) {
      if (!first) code += '\n';
      code.append(line);
      first = false;
    }
    if (last) break;
    start = end + 1;
  }
  return code;
}

// Every single-quoted string becomes ''; an unclosed quote stays as it is.
std::string with_quoted_strings_emptied(const std::string& code) {
  std::string out;
  out.reserve(code.size());
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] != '\'') {
      out += code[i];
      continue;
    }
    size_t j = i + 1;
    while (j < code.size() && code[j] != '\'') j += code[j] == '\\' ? 2 : 1;
    if (j < code.size()) {
      out += "''";
      i = j;
    } else {
      out += '\'';
    }
  }
  return out;
}

// Words that reach the system; the word test refuses them outside strings.
constexpr std::array<std::string_view, 11> kBannedWords = {
    "os",      "io",       "debug",    "dofile",     "require",     "getfenv",
    "setfenv", "function", "loadfile", "loadstring", "setmetatable"};

constexpr std::array<std::string_view, 19> kKeywords = {
    "and", "break", "do",     "else", "elseif", "end",    "for",  "function", "goto", "if",
    "in",  "local", "not",    "or",   "repeat", "return", "then", "until",    "while"};

}  // namespace

namespace session_check {

bool is_plain_name(std::string_view word) {
  if (word.empty() || (word.front() >= '0' && word.front() <= '9')) return false;
  for (char c : word) {
    if (!is_word_char(c)) return false;
  }
  if (word == "true" || word == "false" || word == "nil") return false;
  for (auto keyword : kKeywords) {
    if (word == keyword) return false;
  }
  for (auto banned : kBannedWords) {
    if (word == banned) return false;
  }
  return true;
}

bool passes_word_test(std::string_view text) {
  text = skip_byte_order_marks(text);
  if (text.size() > kMaxSessionBytes) return false;
  std::string code = without_comment_lines(text);
  std::string_view trimmed = trim_white_space(code);
  std::string_view from_start = std::string_view(code).substr(static_cast<size_t>(trimmed.data() - code.data()));
  if (!from_start.starts_with("GameConfig = {")) return false;
  std::string plain = with_quoted_strings_emptied(code);
  if (plain.find("..") != std::string::npos) return false;
  if (plain.find_first_of("()") != std::string::npos) return false;
  size_t i = 0;
  while (i < plain.size()) {
    if (!is_word_char(plain[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < plain.size() && is_word_char(plain[end])) ++end;
    std::string_view word(plain.data() + i, end - i);
    for (auto banned : kBannedWords) {
      if (word == banned) return false;
    }
    i = end;
  }
  return true;
}

namespace {

enum class Tok { Name, String, Number, Boolean, Nil, LBrace, RBrace, LBracket, RBracket, Assign, Comma, Semicolon, Minus, End, Bad };

// A Lua lexer that knows just enough to find where every token ends, and
// calls anything whose reading could differ between Lua versions Bad.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  Tok next() {
    if (!skip_space_and_comments()) return Tok::Bad;
    if (i_ >= s_.size()) return Tok::End;
    char c = s_[i_];
    switch (c) {
      case '{': ++i_; return Tok::LBrace;
      case '}': ++i_; return Tok::RBrace;
      case ']': ++i_; return Tok::RBracket;
      case ',': ++i_; return Tok::Comma;
      case ';': ++i_; return Tok::Semicolon;
      case '-': ++i_; return Tok::Minus;  // "--" was taken as a comment above
      case '[':
        // "[[" and "[=" open long strings, whose rules differ between versions.
        if (i_ + 1 < s_.size() && (s_[i_ + 1] == '[' || s_[i_ + 1] == '=')) return Tok::Bad;
        ++i_;
        return Tok::LBracket;
      case '=':
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '=') return Tok::Bad;
        ++i_;
        return Tok::Assign;
      case '\'':
      case '"': return short_string(c);
      default: break;
    }
    if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) return number();
    if (is_alpha(c) || c == '_') return name();
    return Tok::Bad;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // A carriage return counts only as the first half of CR LF: Lua 5.0 and 5.1
  // disagree on whether a lone one ends a comment.
  bool at_crlf() const { return s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n'; }

  bool skip_space_and_comments() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f') {
        ++i_;
      } else if (c == '\r') {
        if (!at_crlf()) return false;
        i_ += 2;
      } else if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
        i_ += 2;
        // "--[[" and "--[=" open long comments in some versions only.
        if (i_ + 1 < s_.size() && s_[i_] == '[' && (s_[i_ + 1] == '[' || s_[i_ + 1] == '=')) return false;
        while (i_ < s_.size() && s_[i_] != '\n') {
          if (s_[i_] == '\r') {
            if (!at_crlf()) return false;
            break;
          }
          if (s_[i_] == '\0') return false;
          ++i_;
        }
      } else {
        return true;
      }
    }
    return true;
  }

  Tok short_string(char quote) {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        return Tok::String;
      }
      // A raw line break ends a short string with an error in every version.
      if (c == '\n' || c == '\r' || c == '\0') return Tok::Bad;
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) return Tok::Bad;
        char escaped = s_[i_ + 1];
        // "\" before CR is read differently by 5.0 and 5.1; before NUL, by C.
        if (escaped == '\r' || escaped == '\0') return Tok::Bad;
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return Tok::Bad;
  }

  // Consumes what Lua's lexer takes as one numeral, then accepts only the
  // decimal and hexadecimal forms every version reads the same way.
  Tok number() {
    size_t start = i_;
    while (i_ < s_.size() && (is_digit(s_[i_]) || s_[i_] == '.')) ++i_;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    }
    while (i_ < s_.size() && (is_alpha(s_[i_]) || is_digit(s_[i_]) || s_[i_] == '_')) ++i_;
    std::string_view n = s_.substr(start, i_ - start);
    return valid_numeral(n) ? Tok::Number : Tok::Bad;
  }

  static bool valid_numeral(std::string_view n) {
    if (n.size() > 2 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X')) {
      for (size_t k = 2; k < n.size(); ++k) {
        if (!is_hex(n[k])) return false;
      }
      return true;
    }
    size_t k = 0;
    size_t int_digits = 0;
    while (k < n.size() && is_digit(n[k])) ++k, ++int_digits;
    size_t frac_digits = 0;
    if (k < n.size() && n[k] == '.') {
      ++k;
      while (k < n.size() && is_digit(n[k])) ++k, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (k < n.size() && (n[k] == 'e' || n[k] == 'E')) {
      ++k;
      if (k < n.size() && (n[k] == '+' || n[k] == '-')) ++k;
      size_t exp_digits = 0;
      while (k < n.size() && is_digit(n[k])) ++k, ++exp_digits;
      if (exp_digits == 0) return false;
    }
    return k == n.size();
  }

  Tok name() {
    size_t start = i_;
    while (i_ < s_.size() && (is_alpha(s_[i_]) || is_digit(s_[i_]) || s_[i_] == '_')) ++i_;
    std::string_view word = s_.substr(start, i_ - start);
    if (word == "true" || word == "false") return Tok::Boolean;
    if (word == "nil") return Tok::Nil;
    for (auto keyword : kKeywords) {
      if (word == keyword) return Tok::Bad;
    }
    word_ = word;
    return Tok::Name;
  }

 public:
  // The text of the last Name token read.
  std::string_view word() const { return word_; }

 private:
  std::string_view word_;

  std::string_view s_;
  size_t i_ = 0;
};

// Lua's own parser stops long before this; the limit keeps our recursion small.
constexpr int kMaxTableDepth = 100;

// The globals Lua itself sets up (base functions of 5.0 to 5.4 and the
// standard tables): a session assigning one would replace the game's own
// library in its Lua state. The session writers assign GameConfig only.
bool is_standard_global(std::string_view name) {
  static constexpr std::array<std::string_view, 43> kStandard = {
      "_G",        "_VERSION",     "assert",   "collectgarbage", "dofile",   "error",      "gcinfo",
      "getfenv",   "getmetatable", "ipairs",   "load",           "loadfile", "loadstring", "module",
      "newproxy",  "next",         "pairs",    "pcall",          "print",    "rawequal",   "rawget",
      "rawlen",    "rawset",       "require",  "select",         "setfenv",  "setmetatable", "tonumber",
      "tostring",  "type",         "unpack",   "warn",           "xpcall",   "string",     "table",
      "math",      "io",           "os",       "debug",          "package",  "coroutine",  "utf8",
      "bit32"};
  for (auto standard : kStandard) {
    if (name == standard) return true;
  }
  return false;
}

class DataParser {
 public:
  explicit DataParser(std::string_view text) : lexer_(text) { tok_ = lexer_.next(); }

  bool chunk() {
    bool any = false;
    while (tok_ != Tok::End) {
      // No lookahead is pending between statements, so the lexer's last word is this name.
      if (tok_ != Tok::Name || is_standard_global(lexer_.word())) return false;
      advance();
      if (tok_ != Tok::Assign) return false;
      advance();
      if (!table(1)) return false;
      if (tok_ == Tok::Semicolon) advance();
      any = true;
    }
    return any;
  }

 private:
  void advance() {
    if (ahead_) {
      tok_ = *ahead_;
      ahead_.reset();
    } else {
      tok_ = lexer_.next();
    }
  }

  Tok peek() {
    if (!ahead_) ahead_ = lexer_.next();
    return *ahead_;
  }

  bool table(int depth) {
    if (tok_ != Tok::LBrace || depth > kMaxTableDepth) return false;
    advance();
    while (tok_ != Tok::RBrace) {
      if (tok_ == Tok::LBracket) {
        advance();
        if (!key()) return false;
        if (tok_ != Tok::RBracket) return false;
        advance();
        if (tok_ != Tok::Assign) return false;
        advance();
      } else if (tok_ == Tok::Name) {
        // A name is only a key here; as a value it would read a variable.
        if (peek() != Tok::Assign) return false;
        advance();
        advance();
      }
      if (!value(depth)) return false;
      if (tok_ == Tok::Comma || tok_ == Tok::Semicolon) {
        advance();
      } else if (tok_ != Tok::RBrace) {
        return false;
      }
    }
    advance();
    return true;
  }

  // A number, possibly negated.
  bool number() {
    if (tok_ == Tok::Minus) advance();
    if (tok_ != Tok::Number) return false;
    advance();
    return true;
  }

  // nil cannot be a key.
  bool key() {
    if (tok_ == Tok::String || tok_ == Tok::Boolean) {
      advance();
      return true;
    }
    return number();
  }

  bool value(int depth) {
    switch (tok_) {
      case Tok::String:
      case Tok::Boolean:
      case Tok::Nil:
        advance();
        return true;
      case Tok::LBrace:
        return table(depth + 1);
      default:
        return number();
    }
  }

  Lexer lexer_;
  Tok tok_ = Tok::End;
  std::optional<Tok> ahead_;
};

}  // namespace

bool is_data_only_lua(std::string_view text) {
  text = skip_byte_order_marks(text);
  return DataParser(text).chunk();
}

}  // namespace session_check

bool check_plain_session(std::string_view text) {
  return session_check::passes_word_test(text) && session_check::is_data_only_lua(text);
}

}  // namespace tarn
