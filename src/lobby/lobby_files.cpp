#include "lobby/lobby_files.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/archive.hpp"
#include "base/files.hpp"
#include "catalog/map_limits.hpp"
#include "catalog/map_scan.hpp"
#include "catalog/mod_install.hpp"
#include "catalog/safe_path.hpp"
#include "catalog/zip_staging.hpp"
#include "core/text.hpp"
#include "game/game_folders.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "platform/thread.hpp"
#include "server/api.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// One lock per zip name in the lobby cache folder: a fetch and a share of
// the same folder write zips of the same names, and so do the folders "a b"
// and "a_b", whose zips are both named after "a_b". An entry lives while a
// job holds or waits for its lock, so a peer's stream of names leaves none.
class JobLocks {
  struct Entry {
    std::mutex mutex;
    size_t users = 0;  // holders and waiters
  };
  using Entries = std::map<std::string, Entry>;  // nodes stay put while others come and go

 public:
  class Held {
   public:
    Held(JobLocks& table, Entries::iterator entry) : table_(&table), entry_(entry) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { table_->release(entry_); }

   private:
    JobLocks* table_;
    Entries::iterator entry_;
  };

  Held take(const std::string& key) {
    Entries::iterator entry;
    {
      std::lock_guard hold(guard_);
      entry = entries_.try_emplace(key).first;
      ++entry->second.users;  // counted before the wait: the entry stays meanwhile
    }
    entry->second.mutex.lock();
    return Held(*this, entry);
  }

  size_t size() {
    std::lock_guard hold(guard_);
    return entries_.size();
  }

 private:
  void release(Entries::iterator entry) {
    entry->second.mutex.unlock();
    std::lock_guard hold(guard_);
    if (--entry->second.users == 0) entries_.erase(entry);
  }

  std::mutex guard_;
  Entries entries_;
};

JobLocks& job_locks() {
  static JobLocks locks;
  return locks;
}

JobLocks::Held lock_job(const LobbyFileJob& job) { return job_locks().take(lobby_zip_name("", job.kind, job.name)); }

void remove_quietly(const fs::path& file) {  // a failure leaves the file: nothing to tell
  std::error_code ignored;
  fs::remove(file, ignored);
}

fs::path got_zip_path(const LobbyFileJob& job) {
  return lobby_cache_dir(job.project) / lobby_zip_name("got", job.kind, job.name);
}

// The zips failed fetches keep for a look: the newest one of each lobby
// cache folder, and none once the lobby whose fetch kept it has ended (the
// lobby's stop flag tells which). Each zip is removed under this table's
// lock, which is taken last and never held around anything else, so a fetch
// that takes a name over and a clean-up never meet half-way.
class KeptZips {
 public:
  // A fetch of ZIP's name is about to write ZIP: what is there is its own now.
  void take_over(const fs::path& zip) {
    std::lock_guard hold(mutex_);
    auto it = kept_.find(zip.parent_path());
    if (it != kept_.end() && it->second.zip == zip) kept_.erase(it);
  }

  // ZIP stays after a failed fetch of LOBBY; the zip kept before it in that
  // folder goes. A lobby that has ended keeps nothing.
  void keep(const fs::path& zip, const StopFlag& lobby) {
    std::lock_guard hold(mutex_);
    auto it = kept_.find(zip.parent_path());
    if (stop_raised(lobby)) {
      remove_quietly(zip);
      if (it != kept_.end() && it->second.zip == zip) kept_.erase(it);
      return;
    }
    if (it == kept_.end()) {
      kept_.emplace(zip.parent_path(), Kept{zip, lobby});
      return;
    }
    if (it->second.zip != zip) remove_quietly(it->second.zip);
    it->second = Kept{zip, lobby};
  }

  // LOBBY has ended: the zip a fetch of it kept goes.
  void end_lobby(const StopFlag& lobby) {
    if (!lobby) return;
    std::lock_guard hold(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->second.lobby != lobby) {
        ++it;
        continue;
      }
      remove_quietly(it->second.zip);
      it = kept_.erase(it);
    }
  }

 private:
  struct Kept {
    fs::path zip;
    StopFlag lobby;  // null for a fetch of no lobby's jobs
  };
  std::mutex mutex_;
  std::map<fs::path, Kept> kept_;  // by the cache folder
};

KeptZips& kept_zips() {
  static KeptZips kept;
  return kept;
}

// An archive refused on its listing is of no further use; one that could
// not be read at all stays for a look.
bool refused_archive(const std::string& error) {
  return error == kUnsafeZipPath || error == kZipHoldsLink || error == kZipTooManyEntries || error == kZipTooLarge;
}

// Steps 2 to 8 of a fetch, for a folder known to be missing.
Status fetch_into(const LobbyFileJob& job, const fs::path& folder) {
  fs::path zip = got_zip_path(job);
  auto agent = server_agent(job.project);
  if (!agent) return Status::failure(agent.error());
  auto account = require_account(job.project);
  if (!account) return Status::failure(account.error());
  auto got = api_download(*agent, lobby_files_path(job.lobby_id, job.kind, job.name), account->token, zip,
                          [](uint64_t, std::optional<uint64_t>) {}, DownloadCap{kMapMaxBytes, kMapMaxWhose}, job.stop);
  if (!got) return Status::failure(got.error());

  std::string unreadable_reason;
  auto entries = list_zip_checked(zip, kMapZipLimits, job.stop, &unreadable_reason);
  if (!entries) {
    if (entries.error() == kZipUnreadable) return Status::failure(zip_unreadable_text(unreadable_reason));
    if (!refused_archive(entries.error())) return Status::failure(entries.error());
    remove_quietly(zip);
    return Status::failure(entries.error() == kUnsafeZipPath ? std::string(kOutsideItsFolder) : entries.error());
  }
  const std::string prefix = ascii_lower(job.name) + "/";
  for (const auto& entry : *entries) {
    if (!is_safe_relative_path(entry) || !ascii_lower(entry).starts_with(prefix)) {
      remove_quietly(zip);
      return Status::failure(std::string(kOutsideItsFolder));
    }
  }
  if (job.kind == "map" && !zip_holds_map(*entries, job.name)) {
    remove_quietly(zip);
    return Status::failure(std::string(kZipHoldsNoMap));
  }
  // A leave ends the unpack within a block; its staging goes with it.
  if (Status unpacked = unpack_folder_zip(zip, folder.parent_path(), job.name, *entries, kMapZipLimits, job.stop);
      !unpacked) {
    return unpacked;
  }
  remove_quietly(zip);
  if (job.kind == "map") (void)catalog::rebuild_map_catalog(job.project, nullptr);
  return Status::success();
}

bool queue_lobby_job(LobbyFileWork work, const std::shared_ptr<LobbyFileJobs>& files, const Online& online,
                     const Json& value) {
  LobbyFileRef ref = lobby_file_ref(value);
  // Both go into paths and file names: a want for "." would zip the whole maps folder.
  if (!files || !is_lobby_file_kind(ref.kind) || !is_one_folder_name(ref.name)) return false;
  return files->add(work, std::move(ref.kind), std::move(ref.name), online);
}

}  // namespace

bool is_lobby_file_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > 16) return false;
  return std::all_of(kind.begin(), kind.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string lobby_zip_name(std::string_view prefix, std::string_view kind, std::string_view name) {
  std::string file_name(name);
  std::replace(file_name.begin(), file_name.end(), ' ', '_');
  return std::string(prefix) + "-" + std::string(kind) + "-" + file_name + ".zip";
}

std::string lobby_files_path(uint64_t lobby_id, std::string_view kind, std::string_view name) {
  return lobby_path(lobby_id, "files") + "?kind=" + std::string(kind) + "&name=" + url_encode(name);
}

void fetch_lobby_file(const LobbyFileJob& job, const Online& online) {
  Status fetched = Status::success();
  {
    auto serial = lock_job(job);
    auto folder = lobby_file_folder(job.kind, job.name);
    if (stop_raised(job.stop) || !folder || anything_at(*folder)) return;
    const fs::path zip = got_zip_path(job);
    kept_zips().take_over(zip);
    fetched = fetch_into(job, *folder);
    // Whatever zip the fetch left stays for a look, bounded: see KeptZips.
    if (anything_at(zip)) kept_zips().keep(zip, job.stop);
  }
  if (stop_raised(job.stop)) return;  // the player is out of that lobby: no word about its files
  auto state = online.lock();
  if (fetched) {
    ++state->fetched;
    state->push_named_notice("info", "Got the " + std::string(job.kind == "map" ? "map" : "mod") + " ", job.name,
                             " from the lobby.");
  } else {
    state->push_named_notice("warn", "The " + job.kind + " ", job.name, " couldn't be fetched: " + fetched.error());
  }
}

void share_lobby_file(const LobbyFileJob& job) {
  auto serial = lock_job(job);
  auto folder = lobby_file_folder(job.kind, job.name);
  std::error_code ec;
  if (stop_raised(job.stop) || !folder || !fs::is_directory(*folder, ec)) return;
  fs::path cache = lobby_cache_dir(job.project);
  fs::path zip = cache / lobby_zip_name("send", job.kind, job.name);
  (void)create_folders(cache);  // the zip's making tells a failure
  remove_quietly(zip);

  // The one zip helper: the folder reaches the tool as a name whatever it looks like ("-C", "@x").
  if (!zip_folder_with_tar(zip, folder->parent_path(), job.name, "", job.stop)) {
    remove_quietly(zip);  // a failed run may have left a zip begun
    return;
  }

  auto bytes = read_file_whole(zip, read_cap::kShared);
  auto agent = server_agent(job.project);
  auto account = require_account(job.project);
  if (bytes && agent && account) {
    (void)api_upload(*agent, lobby_files_path(job.lobby_id, job.kind, job.name), account->token, *bytes, job.stop);
  }
  remove_quietly(zip);
}

size_t lobby_file_lock_entries() { return job_locks().size(); }

LobbyFileJobs::LobbyFileJobs(fs::path project, uint64_t lobby_id, StopFlag stop)
    : project_(std::move(project)), lobby_id_(lobby_id), stop_(std::move(stop)) {}

LobbyFileJobs::~LobbyFileJobs() { remove_kept_zip(); }

void LobbyFileJobs::remove_kept_zip() { kept_zips().end_lobby(stop_); }

bool LobbyFileJobs::add(LobbyFileWork work, std::string kind, std::string name, const Online& online) {
  Queue& jobs = queue(work);
  {
    std::lock_guard hold(mutex_);
    if (stop_raised(stop_)) return false;
    auto same = std::find_if(jobs.waiting.begin(), jobs.waiting.end(),
                             [&](const LobbyFileJob& job) { return job.kind == kind && job.name == name; });
    if (same != jobs.waiting.end()) return true;
    if (jobs.waiting.size() >= kWaitingCap) return false;
    jobs.waiting.push_back(LobbyFileJob{std::move(kind), std::move(name), project_, lobby_id_, stop_});
    if (jobs.workers >= kWorkers) return true;
    ++jobs.workers;
  }
  const char* thread = work == LobbyFileWork::Fetch ? "tarn-lobby-fetch" : "tarn-lobby-share";
  Status started = online.start_thread(thread, stop_, [self = shared_from_this(), work, online] {
    self->work_off(work, online);
  });
  if (started) return true;
  std::lock_guard hold(mutex_);
  --jobs.workers;
  if (jobs.workers > 0) return true;  // a running worker takes the job
  jobs.waiting.clear();
  return false;
}

std::optional<LobbyFileJob> LobbyFileJobs::next(LobbyFileWork work) {
  Queue& jobs = queue(work);
  std::lock_guard hold(mutex_);
  if (stop_raised(stop_) || jobs.waiting.empty()) {
    jobs.waiting.clear();
    --jobs.workers;
    return std::nullopt;
  }
  LobbyFileJob job = std::move(jobs.waiting.front());
  jobs.waiting.pop_front();
  return job;
}

void LobbyFileJobs::work_off(LobbyFileWork work, const Online& online) {
  // A fault in one job ends that job only: the worker goes on counted.
  while (auto job = next(work)) {
    if (work == LobbyFileWork::Fetch) {
      (void)platform::run_guarded("tarn-lobby-fetch", [&] { fetch_lobby_file(*job, online); });
    } else {
      (void)platform::run_guarded("tarn-lobby-share", [&] { share_lobby_file(*job); });
    }
  }
}

bool spawn_lobby_fetch(const std::shared_ptr<LobbyFileJobs>& files, const Online& online, const Json& value) {
  return queue_lobby_job(LobbyFileWork::Fetch, files, online, value);
}

bool spawn_lobby_share(const std::shared_ptr<LobbyFileJobs>& files, const Online& online, const Json& value) {
  return queue_lobby_job(LobbyFileWork::Share, files, online, value);
}

}  // namespace tarn
