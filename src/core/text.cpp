#include "core/text.hpp"

#include <cmath>

#include "core/utf8.hpp"

namespace tarn {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <class Passes>
std::string percent_encode(std::string_view text, Passes passes) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (passes(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0x0F];
    }
  }
  return out;
}

std::string_view string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get_ref<const std::string&>();
}

bool is_true(const Json& object, std::string_view key) { return json_bool(object, key).value_or(false); }

bool is_os_category(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

uint64_t km_of(const Json& size, size_t index) {
  if (!size.is_array() || index >= size.size()) return 0;
  return json_u64(size[index]).value_or(0) / 51;
}

}  // namespace

std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string shown(text);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    const std::string needle = ascii_lower(secret);
    const std::string lower = ascii_lower(shown);
    std::string out;
    size_t from = 0;
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, from)) {
      out.append(shown, from, at - from);
      out += "(hidden)";
      from = at + needle.size();
    }
    out.append(shown, from);
    shown = std::move(out);
  }
  return shown;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool has_extension_ignoring_case(std::string_view name, std::string_view extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_equal_ignoring_case(name.substr(dot + 1), extension);
}

bool ascii_digits(std::string_view text, size_t min, size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string size_text(uint64_t bytes) {
  for (auto [shift, unit] : {std::pair{30, "GiB"}, std::pair{20, "MiB"}, std::pair{10, "KiB"}}) {
    if (bytes >= (uint64_t{1} << shift) && bytes % (uint64_t{1} << shift) == 0) {
      return std::to_string(bytes >> shift) + " " + unit;
    }
  }
  return std::to_string(bytes) + " bytes";
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out.append(*it++);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  return percent_encode(text, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

std::string share_path_encode_loop(std::string_view text) {
  return percent_encode(text, [](unsigned char c) {
    return ascii_alnum(c) || c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
  });
}

std::string soap_escape_chars(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char k : text) {
    if (k == c) {
      out += replacement;
    } else {
      out += k;
    }
  }
  return out;
}

std::string alnum_only(std::string_view text, size_t n) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= n) break;
    if (ascii_alnum(c)) out += static_cast<char>(c);
  }
  return out;
}

char32_t safe_file_name_char(char32_t c) {
  if (c < 0x80 && (ascii_alnum(static_cast<unsigned char>(c)) || c == ' ' || c == ',' || c == '-' || c == '_')) return c;
  return U'_';
}

std::string safe_file_name(std::string_view name, size_t max_chars) {
  std::string out;
  size_t count = 0;
  for (char32_t c : utf8_code_points(name)) {
    if (count++ >= max_chars) break;
    append_utf8(out, safe_file_name_char(c));
  }
  return out;
}

std::string hex_lower(std::string_view bytes, std::optional<size_t> count) {
  if (count && *count < bytes.size()) bytes = bytes.substr(0, *count);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kLowerHex[c >> 4];
    out += kLowerHex[c & 0x0F];
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string os_error_text(const std::error_code& error) {
  std::string message = error.message();
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '\t')) {
    message.pop_back();
  }
  message = utf8_lossy(message);
  if (!is_os_category(error)) return message;
  return message + " (os error " + std::to_string(error.value()) + ")";
}

std::string io_error_text(const std::error_code& error) { return os_error_text(error); }

std::string move_error_text(const std::error_code& error) {
  return "It couldn't be moved (is the game running?): " + os_error_text(error);
}

std::string tar_error_text(const std::error_code& error) { return tar_error_text(os_error_text(error)); }
std::string tar_error_text(std::string_view system_text) { return "tar.exe: " + std::string(system_text); }

std::string prefixed_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return prefixed_error_text(path_text(path), os_error_text(error));
}

std::string prefixed_error_text(std::string_view prefix, std::string_view system_text) {
  return std::string(prefix) + ": " + std::string(system_text);
}

std::string installer_error_text(const std::error_code& error) { return installer_error_text(os_error_text(error)); }
std::string installer_error_text(std::string_view system_text) {
  return "The installer could not be started: " + std::string(system_text);
}

std::string map_size_km_text(const Json& size) {
  return std::to_string(km_of(size, 0)) + "x" + std::to_string(km_of(size, 1));
}

std::string mask_log_text(std::string_view text, std::string_view what) {
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out += "%USERPROFILE%";
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

std::vector<std::string> mod_switch_retain(std::vector<std::string> list, std::string_view uid) {
  std::erase_if(list, [&](const std::string& item) { return item == uid; });
  return list;
}

std::vector<Json> removed_mod_filter(std::span<const Json> list, std::string_view uid) {
  std::vector<Json> out;
  for (const Json& item : list) {
    if (item.is_string() && item.get_ref<const std::string&>() == uid) continue;
    out.push_back(item);
  }
  return out;
}

std::vector<Json> keep_multiplayer_maps(std::span<const Json> entries) {
  std::vector<Json> out;
  for (const Json& entry : entries) {
    const Json* players = json_member(entry, "players");
    if (players == nullptr) continue;
    auto count = json_u64(*players);
    if (count && *count >= 2) out.push_back(entry);
  }
  return out;
}

const Json* mod_uid_matches(std::span<const Json> entries, std::string_view uid) {
  for (const Json& entry : entries) {
    if (string_member(entry, "uid") == uid) return &entry;
  }
  return nullptr;
}

std::vector<std::string> ui_mod_uids(std::span<const Json> entries) {
  std::vector<std::string> out;
  for (const Json& entry : entries) {
    if (!is_true(entry, "ui_only") || !is_true(entry, "enabled")) continue;
    std::string_view uid = string_member(entry, "uid");
    if (uid.empty() || uid.find(',') != std::string_view::npos || uid.find(' ') != std::string_view::npos) continue;
    out.emplace_back(uid);
  }
  return out;
}

std::vector<Json> enabled_sim_mods(std::span<const Json> entries) {
  std::vector<Json> out;
  for (const Json& entry : entries) {
    if (is_true(entry, "enabled") && !is_true(entry, "ui_only")) out.push_back(entry);
  }
  return out;
}

Json collect_replay_rows(std::span<const ReplayRow> rows, size_t n) {
  Json out = Json::array();
  for (size_t i = 0; i < rows.size() && i < n; ++i) out.push_back(rows[i].entry);
  return out;
}

std::vector<std::string> log_record_paths(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path_text(path));
  return out;
}

Json collect_army_positions(std::span<const std::string> names, const ArmyPositions& table) {
  // Ties go to the even neighbour: nearbyint under the default rounding mode, never round().
  auto rounded = [](double v) -> Json {
    double r = std::nearbyint(v * 10.0) / 10.0;
    if (!std::isfinite(r)) return nullptr;
    return r;
  };
  Json out = Json::array();
  for (const std::string& name : names) {
    Json spot = Json::object();
    spot["army"] = name;
    if (auto found = table.find(name); found != table.end()) {
      spot["x"] = rounded(found->second.first);
      spot["z"] = rounded(found->second.second);
    }
    out.push_back(std::move(spot));
  }
  return out;
}

std::string file_list_text_loop(std::span<const FilePair> files) {
  std::string out;
  for (const FilePair& file : files) {
    out += std::to_string(file.size);
    out += ' ';
    out += file.name;
    out += '\n';
  }
  return out;
}

std::vector<std::string> collect_mod_folders(std::string_view listing, const std::function<bool(std::string_view)>& test) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t end = listing.find('\n', from);
    std::string line(trim_white_space(listing.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from)));
    for (char& c : line) {
      if (c == '\\') c = '/';
    }
    if (test(line)) out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return out;
}

std::string quoted_excerpt(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // Step back over continuation bytes (at most three) to the start of a character.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

}  // namespace tarn
