// The battle's replay on its way to the server while the game writes it: the
// uploader thread "tarn-live-send" sends the growing file in pieces, so that
// players who watch live or come back into the battle find it there; after
// the battle one last pass sends the rest and marks the end. Also the search
// for the battle's replay file and its length in ticks.
//
// Every failure of the uploader is silent: the session worker learns only how
// many bytes the server holds and whether it took the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/state.hpp"
#include "server/api.hpp"

namespace tarn {

// The largest piece one request carries; a full piece is followed at once by the next.
inline constexpr uint64_t kLiveChunkBytes = 8ull << 20;

// How often the uploader looks at the file. Tests shorten it.
struct LiveUploadPace {
  std::chrono::milliseconds idle{10'000};      // between passes while the battle runs
  std::chrono::milliseconds watched{1'000};    // between passes inside a watch window
  std::chrono::milliseconds done_check{100};   // how soon a wait notices the battle's end
};

// What the uploader shares with the session worker.
struct LiveUploadShared {
  StopFlag done = make_stop_flag();  // set by the worker when the game is over
  std::mutex lock;                   // guards the two values below, held only to read or write one
  uint64_t uploaded = 0;             // the offset the server holds after the last successful request
  bool end_taken = false;            // the server took the request that carried "&end=1"
  std::optional<std::chrono::steady_clock::time_point> watch_until;
};

// The worker's handle on one running upload. Its owner is the session worker,
// which ends it with live_upload_bytes (the destructor joins too, after
// setting the done flag, so a handle dropped early never leaves a thread behind).
class LiveUpload {
 public:
  LiveUpload() = default;
  LiveUpload(LiveUpload&&) = default;
  LiveUpload& operator=(LiveUpload&& other) noexcept;  // ends this one's thread first
  ~LiveUpload();

  // Sets the done flag and waits for the thread's last pass, when there is a thread.
  void finish();

  std::shared_ptr<LiveUploadShared> shared = std::make_shared<LiveUploadShared>();
  std::thread thread;  // not joinable when the thread could not be started
};

// What finishing an upload gives: the bytes the server holds, and whether it
// acknowledged the last request (the one with "&end=1"), so the worker can
// tell a complete replay from a cut one.
struct LiveUploadTotal {
  uint64_t bytes = 0;
  bool end_taken = false;
};

// The start time in the units of file time stamps, from the system's coarse
// wall clock: the file system stamps files from that clock, so a replay
// written right after this moment never looks older than it.
using FileStamp = std::filesystem::file_time_type;

// Starts "tarn-live-send" for the battle GAME_ID, looking for its replay in
// REPLAYS (files last written at or after START). When the thread cannot be
// started the upload does nothing and finishing it gives 0.
LiveUpload live_upload_start(const ApiAgent& agent, std::string token, std::string game_id,
                             std::filesystem::path replays, FileStamp start, LiveUploadPace pace = {});

// From now until DURATION has passed, the uploader sends every second.
void live_upload_watch_until(LiveUpload& upload, std::chrono::milliseconds duration);

// Ends the upload: sets the done flag, waits for the thread's last pass and
// gives what the server holds. A thread that ended by an internal fault counts as ended.
LiveUploadTotal live_upload_bytes(LiveUpload& upload);

// The battle's replay in FOLDER or any folder below it: the ".VLDMReplay"
// file (ASCII case ignored) last written at or after START, the first found
// of equal times. Unreadable folders are skipped, folder links are not
// followed, and the launcher's own "live-", "vault-" and "rejoin-" files
// (which can grow beside the game's replay) are never taken.
std::optional<std::filesystem::path> find_new_replay(const std::filesystem::path& folder, FileStamp start);

// The battle's length in ticks from the replay file; 0 when it cannot be read
// or is not a replay.
uint32_t replay_ticks(const std::filesystem::path& replay);

// "/api/v1/live/{game}?offset={offset}", with "&end=1" on the last request.
std::string live_upload_path(std::string_view game_id, uint64_t offset, bool end);

// The byte a "send from N" refusal names: N when the rest of the text, trimmed,
// is an unsigned decimal number (a leading "+" allowed); none for any other text.
std::optional<uint64_t> send_from_offset(std::string_view error);

}  // namespace tarn
