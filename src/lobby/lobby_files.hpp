// Maps and mods passed between lobby members through the server: a member
// who lacks a folder asks for it ("want"), a member who has it zips and
// uploads it ("tarn-lobby-share"), and the others download, check and unpack
// it into their own maps or mods folder ("tarn-lobby-fetch").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/state.hpp"
#include "core/json.hpp"

namespace tarn {

inline constexpr std::string_view kOutsideItsFolder = "it holds files outside its folder";

struct LobbyFileJob {
  std::string kind;  // "map" names a map; any other kind a mod
  std::string name;  // the folder's name
  std::filesystem::path project;
  uint64_t lobby_id = 0;
  StopFlag stop;  // the lobby's: once raised the job ends without a word
};

// A kind that can travel: 1 to 16 ASCII letters or digits. A peer's kind goes
// into a file name and a query unchanged, so anything else starts no job.
bool is_lobby_file_kind(std::string_view kind);

// "{prefix}-{kind}-{name}.zip" with every space of the name turned into "_".
std::string lobby_zip_name(std::string_view prefix, std::string_view kind, std::string_view name);

// "/api/v1/lobbies/{id}/files?kind={kind}&name={name, percent-encoded}".
std::string lobby_files_path(uint64_t lobby_id, std::string_view kind, std::string_view name);

// The two job bodies, run where they are called. A fetch ends silently when
// the name names no folder, the folder is there already or the job's stop
// flag was raised; otherwise it adds one notice. A share never adds one.
// The "got-" zip a failed fetch leaves stays for a look, but only the newest
// one of the lobby cache folder, and none once the job's lobby has ended.
void fetch_lobby_file(const LobbyFileJob& job, const Online& online);
void share_lobby_file(const LobbyFileJob& job);

// How many names the jobs' per-name locks hold entries for: one per name a
// job holds or waits for, none once every job is done.
size_t lobby_file_lock_entries();

enum class LobbyFileWork { Fetch, Share };

// One lobby's file jobs. Each kind of work has a queue of at most kWaitingCap
// jobs, worked off by at most kWorkers threads ("tarn-lobby-fetch",
// "tarn-lobby-share") that the online state owns: a server's burst of events
// costs a few threads and connections, never one per event. A job for a
// folder that already waits is folded into it; past the cap a job is dropped.
// The workers end on the lobby's stop flag, which also ends a transfer under
// way, and the jobs still waiting are dropped with them.
class LobbyFileJobs : public std::enable_shared_from_this<LobbyFileJobs> {
 public:
  static constexpr size_t kWorkers = 2;
  static constexpr size_t kWaitingCap = 16;

  LobbyFileJobs(std::filesystem::path project, uint64_t lobby_id, StopFlag stop);
  // The lobby's jobs have ended: the zip one of its fetches kept goes too.
  ~LobbyFileJobs();
  // The same at once, for a leave that raised the flag: a fetch still under
  // way finds the flag raised and keeps nothing either.
  void remove_kept_zip();
  LobbyFileJobs(const LobbyFileJobs&) = delete;
  LobbyFileJobs& operator=(const LobbyFileJobs&) = delete;

  // Queues the job for KIND and NAME, starting a worker on ONLINE when fewer
  // than kWorkers run; true also when the same job already waits. False when
  // it was not queued: the lobby's flag is raised, the queue is full, or no
  // worker could be started.
  bool add(LobbyFileWork work, std::string kind, std::string name, const Online& online);

 private:
  struct Queue {
    std::deque<LobbyFileJob> waiting;
    size_t workers = 0;
  };
  Queue& queue(LobbyFileWork work) { return queues_[work == LobbyFileWork::Fetch ? 0 : 1]; }
  // The next job for a worker; none tells the worker to end (counted out here).
  std::optional<LobbyFileJob> next(LobbyFileWork work);
  void work_off(LobbyFileWork work, const Online& online);

  const std::filesystem::path project_;
  const uint64_t lobby_id_;
  const StopFlag stop_;
  std::mutex mutex_;
  std::array<Queue, 2> queues_;
};

// Read "kind" and "name" from VALUE and queue a fetch or a share on FILES
// (the lobby's jobs, see LobbyFileJobs::add) without waiting. Jobs of one
// launcher for the same kind and name run one after the other. False when no
// job was queued: no lobby's jobs, a kind that cannot travel, a name that is
// not one folder name, or LobbyFileJobs::add said no.
bool spawn_lobby_fetch(const std::shared_ptr<LobbyFileJobs>& files, const Online& online, const Json& value);
bool spawn_lobby_share(const std::shared_ptr<LobbyFileJobs>& files, const Online& online, const Json& value);

}  // namespace tarn
