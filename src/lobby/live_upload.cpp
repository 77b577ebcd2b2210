#include "lobby/live_upload.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"
#include "replay_format/replay_reader.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThreadName = "tarn-live-send";

// On the last pass a "send from N" is followed this many times: the server
// must end up with the whole replay and the end mark, but a server that keeps
// moving the offset must not hold the worker forever.
constexpr int kLastPassCorrections = 4;

// The launcher's own replay files, which may grow in the same folder.
bool is_launcher_replay(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.starts_with("live-") || name.starts_with("vault-") || name.starts_with("rejoin-");
}

// Up to kLiveChunkBytes of FILE from OFFSET on; none on a read error. Past
// the end gives no bytes. (On Linux the game's open file is no obstacle.)
std::optional<std::string> read_chunk(const fs::path& file, uint64_t offset) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  if (offset >= size) return std::string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(std::min(size - offset, kLiveChunkBytes)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));  // the file may have shrunk meanwhile
  return bytes;
}

class Uploader {
 public:
  Uploader(std::shared_ptr<LiveUploadShared> shared, ApiAgent agent, std::string token, std::string game_id,
           fs::path replays, FileStamp start, LiveUploadPace pace)
      : shared_(std::move(shared)),
        agent_(std::move(agent)),
        token_(std::move(token)),
        game_id_(std::move(game_id)),
        replays_(std::move(replays)),
        start_(start),
        pace_(pace) {}

  void run() {
    for (;;) {
      const bool over = shared_->done->load();
      pass(over);
      if (over) return;  // after the battle only this one pass is made
      wait();
    }
  }

 private:
  void pass(bool over) {
    if (!replay_) {
      replay_ = find_new_replay(replays_, start_);
      if (!replay_) return;
    }
    if (stopped_) return;
    int corrections_left = over ? kLastPassCorrections : 0;
    for (;;) {
      std::optional<std::string> chunk = read_chunk(*replay_, offset_);
      if (!chunk) return;  // the next pass tries again
      if (chunk->empty() && !over) return;
      const bool end = over && chunk->size() < kLiveChunkBytes;
      Result<Json> answer = api_upload(agent_, live_upload_path(game_id_, offset_, end), token_, *chunk);
      if (answer) {
        const uint64_t before = offset_;
        const Json* have_value = json_member(*answer, "have");
        const std::optional<uint64_t> have = have_value ? json_u64(*have_value) : std::nullopt;
        offset_ = have ? std::max(offset_, *have) : offset_ + chunk->size();
        {
          std::lock_guard<std::mutex> hold(shared_->lock);
          shared_->uploaded = offset_;
          if (end) shared_->end_taken = true;
        }
        // A full piece is followed at once, as long as the server moves on:
        // one that keeps answering the same offset would be sent the same piece forever.
        if (chunk->size() == kLiveChunkBytes && offset_ > before) continue;
        return;
      }
      const std::optional<uint64_t> from = send_from_offset(answer.error());
      if (from && *from != offset_) {
        offset_ = *from;
        if (corrections_left-- > 0) continue;
        return;
      }
      stopped_ = true;  // no more requests for this battle
      return;
    }
  }

  // Waits until the battle is over or the pause has passed: the pause is the
  // watched one while a watch window is open, looked at on every check, so
  // a window opened during a long pause takes effect at once.
  void wait() {
    const auto began = std::chrono::steady_clock::now();
    while (!shared_->done->load()) {
      const auto now = std::chrono::steady_clock::now();
      bool watched = false;
      {
        std::lock_guard<std::mutex> hold(shared_->lock);
        watched = shared_->watch_until && *shared_->watch_until > now;
      }
      const auto left = began + (watched ? pace_.watched : pace_.idle) - now;
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, pace_.done_check));
    }
  }

  std::shared_ptr<LiveUploadShared> shared_;
  ApiAgent agent_;
  std::string token_;
  std::string game_id_;
  fs::path replays_;
  FileStamp start_;
  LiveUploadPace pace_;
  std::optional<fs::path> replay_;  // once found, it serves for the rest of the battle
  uint64_t offset_ = 0;
  bool stopped_ = false;
};

}  // namespace

void LiveUpload::finish() {
  if (shared) shared->done->store(true);
  if (thread.joinable()) thread.join();
}

LiveUpload::~LiveUpload() { finish(); }

LiveUpload& LiveUpload::operator=(LiveUpload&& other) noexcept {
  if (this != &other) {
    finish();
    shared = std::move(other.shared);
    thread = std::move(other.thread);
  }
  return *this;
}

LiveUpload live_upload_start(const ApiAgent& agent, std::string token, std::string game_id, fs::path replays,
                             FileStamp start, LiveUploadPace pace) {
  LiveUpload upload;
  auto uploader = std::make_shared<Uploader>(upload.shared, agent, std::move(token), std::move(game_id),
                                             std::move(replays), start, pace);
  try {
    upload.thread = std::thread([uploader] {
      platform::name_this_thread(std::string(kThreadName));
      platform::run_guarded(std::string(kThreadName), [&] { uploader->run(); });
    });
  } catch (const std::system_error&) {
    // No thread: the upload does nothing and finishing it gives 0.
  }
  return upload;
}

void live_upload_watch_until(LiveUpload& upload, std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> hold(upload.shared->lock);
  upload.shared->watch_until = std::chrono::steady_clock::now() + duration;
}

LiveUploadTotal live_upload_bytes(LiveUpload& upload) {
  upload.finish();
  std::lock_guard<std::mutex> hold(upload.shared->lock);
  return {upload.shared->uploaded, upload.shared->end_taken};
}

std::optional<fs::path> find_new_replay(const fs::path& folder, FileStamp start) {
  std::optional<fs::path> best;
  FileStamp best_time{};
  // Depth first in listing order, with a stack of open folders instead of recursion.
  std::vector<fs::directory_iterator> open;
  auto enter = [&](const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (!ec) open.push_back(std::move(it));
  };
  enter(folder);
  while (!open.empty()) {
    fs::directory_iterator& it = open.back();
    if (it == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *it;
    std::error_code ec;
    it.increment(ec);
    if (ec) it = fs::directory_iterator();  // the rest of an unreadable folder is skipped
    if (entry.is_directory(ec)) {
      if (!entry.is_symlink(ec)) enter(entry.path());
      continue;
    }
    const fs::path& path = entry.path();
    if (!has_extension_ignoring_case(path.filename().string(), "VLDMReplay") || is_launcher_replay(path)) continue;
    const FileStamp written = entry.last_write_time(ec);
    if (ec || written < start) continue;
    if (!best || written > best_time) {
      best = path;
      best_time = written;
    }
  }
  return best;
}

uint32_t replay_ticks(const fs::path& replay) {
  const std::optional<std::string> bytes = read_file_whole(replay, read_cap::kReplay);
  if (!bytes) return 0;
  return replay_ticks(std::string_view(*bytes));
}

std::string live_upload_path(std::string_view game_id, uint64_t offset, bool end) {
  std::string path = "/api/v1/live/" + url_encode(game_id) + "?offset=" + std::to_string(offset);
  if (end) path += "&end=1";
  return path;
}

std::optional<uint64_t> send_from_offset(std::string_view error) {
  constexpr std::string_view kPrefix = "send from ";
  if (!error.starts_with(kPrefix)) return std::nullopt;
  std::string_view number = trim_white_space(error.substr(kPrefix.size()));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || !ascii_digits(number, 1, number.size())) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace tarn
