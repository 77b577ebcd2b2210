#include "replay_format/replay_file.hpp"

#include "base/files.hpp"
#include "core/text.hpp"
#include "replay_format/replay_reader.hpp"

namespace tarn {
namespace {

// A header is a few kilobytes: its text, tables and armies.
constexpr uint64_t kHeaderRead = uint64_t{1} << 20;

}  // namespace

std::string not_a_replay_text(std::string_view clause) {
  return "That file isn't a replay you can open: " + std::string(clause) + ".";
}

std::optional<std::string> replay_refusal(std::string_view bytes) {
  Result<ReplayHeader> header = replay_read_header(bytes);
  if (header) return std::nullopt;
  return not_a_replay_text(header.error());
}

Result<std::string> read_checked_replay(const std::filesystem::path& file, std::string_view shown) {
  // A regular file of bounded size: a link to a device or a FIFO under a
  // replay's name must neither fill memory nor hang the caller.
  Result<std::string> bytes = read_file_bounded(file, read_cap::kReplay);
  if (!bytes) return Result<std::string>::failure(prefixed_error_text(shown, bytes.error()));
  if (std::optional<std::string> refused = replay_refusal(*bytes)) return Result<std::string>::failure(*refused);
  return bytes;
}

Status check_replay_file(const std::filesystem::path& file, std::string_view shown) {
  Result<std::string> start = read_file_start(file, kHeaderRead);
  if (!start) return Status::failure(prefixed_error_text(shown, start.error()));
  // A header that reads within the first part reads the same in the whole file;
  // a failure there may only be that part's end, unless it is the whole file.
  if (replay_read_header(*start)) return Status::success();
  if (start->size() < kHeaderRead) return Status::failure(*replay_refusal(*start));
  Result<std::string> whole = read_checked_replay(file, shown);
  return whole ? Status::success() : Status::failure(whole.error());
}

}  // namespace tarn
