#include "server/crash_reports.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/config.hpp"
#include "base/files.hpp"
#include "base/version.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_build.hpp"
#include "game/placeholders.hpp"
#include "launch/game_logs.hpp"
#include "platform/computer_name.hpp"
#include "platform/known_folders.hpp"
#include "server/commands.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

Code compile(std::string_view pattern, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                            nullptr));
}

// Letters and digits as Unicode counts them: the Alphabetic property and the
// numeric categories. Compiled once; a compiled pattern is shared read-only.
const pcre2_code& alphanumeric_pattern() {
  static const Code code = compile(R"([\p{Alphabetic}\p{N}])", PCRE2_UTF);
  if (!code) std::abort();  // a fixed pattern: it always compiles with a Unicode-enabled PCRE2
  return *code;
}

// Whether the character that starts at byte AT of TEXT is a letter or digit.
bool alphanumeric_at(std::string_view text, size_t at, pcre2_match_data* data) {
  if (at >= text.size()) return false;
  int found = pcre2_match(&alphanumeric_pattern(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                          PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, data, nullptr);
  return found > 0;
}

// The start of the character that ends right before byte AT.
size_t previous_char_start(std::string_view text, size_t at) {
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool has_log_extension(const fs::path& path) { return has_extension_ignoring_case(path.filename().string(), "log"); }

// The real file behind FILE when it is one of the engines' listed logs.
std::optional<fs::path> listed_log(const fs::path& project, const fs::path& file) {
  // The logs list gives full paths; a relative one would depend on the working folder.
  if (!file.is_absolute()) return std::nullopt;
  std::error_code ec;
  if (!has_log_extension(file) || !fs::is_regular_file(file, ec)) return std::nullopt;
  fs::path real = fs::canonical(file, ec);
  if (ec || !has_log_extension(real)) return std::nullopt;
  for (const EngineLogFile& log : engine_log_files(base_launch_paths(project))) {
    std::error_code log_ec;
    fs::path listed = fs::canonical(log.path, log_ec);
    if (log_ec || listed != real) continue;
    // A link in a log folder that leads out of it is no log of the game.
    fs::path folder = fs::canonical(log.path.parent_path(), log_ec);
    if (log_ec || listed.parent_path() != folder) continue;
    return real;
  }
  return std::nullopt;
}

Result<std::string> read_end(const fs::path& real, std::string_view shown, size_t limit) {
  auto end = read_file_end(real, limit);
  if (!end) return Result<std::string>::failure(std::string(shown) + ": " + end.error());
  return end;
}

std::string qualifying(const std::optional<std::string>& value, size_t min_bytes) {
  if (!value || value->size() < min_bytes || !is_valid_utf8(*value)) return {};
  return *value;
}

}  // namespace

LogMasks system_log_masks() {
  LogMasks masks;
  if (auto profile = platform::user_profile()) masks.profile = qualifying(path_text(*profile), 4);
  masks.user = qualifying(platform::login_name(), 3);
  masks.computer = qualifying(platform::computer_name(), 3);
  return masks;
}

std::string mask_word(std::string_view input, std::string_view word, std::string_view replacement) {
  if (word.empty()) return std::string(input);
  // Checked once here, so each search below skips the check of the whole text.
  std::string checked = is_valid_utf8(input) ? std::string() : utf8_lossy(input);
  std::string_view text = checked.empty() ? input : std::string_view(checked);
  Code code = compile(word, PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF);
  if (!code) return std::string(text);  // not valid UTF-8: it cannot occur in the text
  MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  MatchData around(pcre2_match_data_create(1, nullptr));
  std::string out;
  out.reserve(text.size());
  size_t from = 0;  // copied up to here
  size_t at = 0;    // searching from here
  while (at <= text.size()) {
    int found = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                            PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    if (found <= 0) break;
    PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
    size_t start = span[0];
    size_t end = span[1];
    if (end == start) break;  // cannot happen for a non-empty literal
    bool word_before = start == 0 || !alphanumeric_at(text, previous_char_start(text, start), around.get());
    bool word_after = !alphanumeric_at(text, end, around.get());
    if (word_before && word_after) {
      out.append(text.substr(from, start - from));
      out.append(replacement);
      from = end;
    }
    at = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string mask_crash_log(std::string_view text, const LogMasks& masks) {
  std::string out(text);
  if (masks.profile.size() >= 4) {
    out = mask_log_text(out, masks.profile);
    std::string forward = masks.profile;
    for (char& c : forward) {
      if (c == '\\') c = '/';
    }
    if (forward != masks.profile) out = mask_log_text(out, forward);
  }
  if (masks.user.size() >= 3) out = mask_word(out, masks.user, "<user>");
  if (masks.computer.size() >= 3) out = mask_word(out, masks.computer, "<pc>");
  return out;
}

Result<std::string> log_scrub(const fs::path& project, std::string_view file, const LogMasks& masks) {
  std::optional<fs::path> real = listed_log(project, fs::path(std::string(file)));
  if (!real) return Result<std::string>::failure(std::string(kNotAGameLog));
  Result<std::string> bytes = read_end(*real, file, kCrashLogBytes);
  if (!bytes) return bytes;
  // The cut may split a character, and logs need not be UTF-8: both become U+FFFD.
  return mask_crash_log(utf8_lossy(bytes.value()), masks);
}

std::string crash_log_tail(std::string_view text) {
  std::vector<std::string_view> lines = split_log_lines(text);
  size_t first = lines.size() > kCrashTailLines ? lines.size() - kCrashTailLines : 0;
  std::string tail;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail.append(lines[i]);
  }
  return tail;
}

namespace commands {

Json crash_preview(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  Result<std::string> text = log_scrub(project, call.args.text("file"), system_log_masks());
  if (!text) return error_answer(text.error());
  return command_answer(Outcome::success(Json{{"bytes", text->size()}, {"tail", crash_log_tail(*text)}}));
}

Json crash_send(const CommandCall& call) {
  const auto project = project_folder_or_reject(call.app);
  // The log is checked before the server and the sign-in: a wrong file is the first thing to tell.
  Result<std::string> text = log_scrub(project, call.args.text("file"), system_log_masks());
  if (!text) return error_answer(text.error());
  Json report = {{"build", installed_game_build(project)},
                 {"launcher", std::string(kLauncherVersion)},
                 {"note", std::string(trim_white_space(call.args.text("note")))},
                 {"text", std::move(text).value()}};
  Result<Json> answer = api_call_signed(project, "POST", "/api/v1/crash", report);
  if (!answer) return error_answer(answer.error());
  return command_answer(Outcome::success(std::move(answer).value()));
}

}  // namespace commands
}  // namespace tarn
