#include "core/utf8.hpp"

namespace tarn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[i]; returns the bytes consumed (at least 1).
// On an invalid sequence, the consumed length is the maximal invalid subpart.
size_t decode_one(std::string_view bytes, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = b(i);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    out = kReplacement;
    return 1;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= bytes.size()) {
      out = kReplacement;
      return k;
    }
    unsigned char c = b(i + k);
    if (c < lo || c > hi) {
      out = kReplacement;
      return k;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  out = cp;
  return k;
}

// True when decode_one's CP and N at bytes[i] stand for an invalid subpart
// rather than a literal U+FFFD (three bytes EF BF BD, which no invalid subpart is).
bool invalid_subpart(std::string_view bytes, size_t i, char32_t cp, size_t n) {
  return cp == kReplacement && !(n == 3 && static_cast<unsigned char>(bytes[i]) == 0xEF);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t n = decode_one(bytes, i, cp);
    if (invalid_subpart(bytes, i, cp, n)) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t n = decode_one(bytes, i, cp);
    if (invalid_subpart(bytes, i, cp, n)) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    i += decode_one(text, i, cp);
    out.push_back(cp);
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  std::string out;
  size_t taken = 0;
  for (char32_t c : utf8_code_points(text)) {
    if (taken++ == count) break;
    append_utf8(out, c);
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    char32_t cp;
    i += decode_one(text, i, cp);
  }
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view skip_byte_order_marks(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t n = decode_one(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    size_t n = decode_one(text, start, cp);
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tarn
