// The managed state every command may take: App (read-only after start-up)
// and Online (a shared handle to the one lock-guarded OnlineState).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarn {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }
// True when FLAG is there and raised (an absent flag is never raised).
inline bool stop_raised(const StopFlag& flag) { return flag && flag->load(); }

struct App {
  std::optional<std::filesystem::path> project;  // absent when no folder qualified
  // Why no command may run at all: the project's folders belong to two
  // different users, so neither one's rights are the right ones for the work.
  std::optional<std::string> rights_refusal{};
  // The user root started the launcher again as, over their project: the
  // words about their folders and their display name them. Absent when the
  // launcher runs as whoever started it.
  std::optional<std::string> works_for{};
  // The stop of the commands' long jobs (the downloads and unpacks of
  // engines, content and game builds), raised when the launcher ends.
  StopFlag stop = make_stop_flag();
};

// One entry of the notice list: kind ("info", "warn" or "chat"), name, text.
// A chat line's author is its name. A line about someone or something by
// name (who joined, the lobby one is in, the map got) keeps that name once,
// inside its text, and marks where: from name_at for name_len, counted in
// UTF-16 units as the page's strings count, so the page can shorten the name
// alone and still show the sentence around it. name_cut: the name was longer
// than kShownNameCap bytes and only its start is kept (with no "…" of its own).
struct Notice {
  std::string kind;
  std::string name;
  std::string text;
  std::optional<size_t> name_at{};
  size_t name_len = 0;
  bool name_cut = false;
  Json to_json() const;
};

// The saved game a lobby was opened from: its local path (display form) and
// its SHA-256 as 64 lower-case hex digits.
struct ResumedSave {
  std::string path;
  std::string sha256;
};

// This launcher's current lobby. Only the set-up text and the resumed save
// change after the lobby start.
struct LobbySession {
  uint64_t lobby_id = 0;
  std::array<uint8_t, 16> ticket{};   // the relay ticket
  Json member = nullptr;              // the player's own member record, as received
  Json options = Json::object();      // launch options {"engine", "fullscreen", "size"}
  StopFlag stop = make_stop_flag();   // raised to end the lobby threads
  std::optional<std::string> setup;   // the set-up text kept for the host's game start
  std::optional<ResumedSave> resumed;
  std::shared_ptr<class LobbyFileJobs> files;  // the maps and mods passed in this lobby
};

// How far this launcher's online game has come, beyond its status lines:
// what the page needs to word the dock and the lobby once the battle has
// begun, the game has given its result or the game program has exited.
struct GameProgress {
  bool battle_begun = false;
  bool exited = false;  // the program has exited: its battle is being reported
  // The battle's result: "" while the game has given none, "given" until its
  // request is over, then "in" (the server took it), "sent" (it all went out
  // and no answer that could be read came) or "missed" (it didn't reach the
  // server), told at once, while the replay may still be going.
  std::string result;
  bool no_replay = false;  // told before the exit: the battle has no replay to send
  // The replay's upload: "" until it is over, then "in" (the vault took it),
  // "sent" (it all went out and no answer that could be read came) or
  // "missed", told before the lobby is left.
  std::string replay{};
};

struct OnlineState {
  static constexpr size_t kLinesCap = 200;   // at the cap, an append drops the oldest 100
  static constexpr size_t kNoticesCap = 300;
  static constexpr size_t kHiddenCap = 16;   // the oldest goes first
  // A notice's or line's text keeps at most this many bytes (cut at a
  // character, "…" added), a name kShownNameCap: the page polls the lists
  // every second, and a hostile server's chat line must not make that slow.
  static constexpr size_t kShownTextCap = 4096;
  // A name, as a chat line's author or inside a line's text, keeps at most
  // this many bytes (cut at a character, marked cut): the page shortens it
  // further and shows what is kept in a title.
  static constexpr size_t kShownNameCap = 400;

  std::deque<std::string> lines;
  std::string progress;
  std::deque<Notice> chat;
  std::string notice;
  std::optional<LobbySession> session;
  std::optional<Json> lobby;
  StopFlag game_stop;  // null when no online game runs here
  uint64_t fetched = 0;
  bool running = false;
  GameProgress game;  // of the game that runs, or ran last (emptied when the next one starts)
  // Texts no status line or notice shows, whatever a server's or the system's
  // text echoes: the player's sign-in token and the relay tickets of this run.
  std::vector<std::string> hidden;

  // Every text shown is cleared of the hidden texts and cut to kShownTextCap.
  // These only allocate: nothing here throws while the lock is held except
  // running out of memory.
  void add_line(std::string line);
  void push_notice(std::string kind, std::string name, std::string text);
  // A line whose text is BEFORE, NAME and AFTER, the name marked in it.
  void push_named_notice(std::string kind, std::string before, std::string name, std::string after);
  void set_notice(std::string text);
  void hide(std::string secret);
};

// A shared handle to the one OnlineState; copies share it.
class Online {
 public:
  Online();

  class Locked {
   public:
    explicit Locked(std::shared_ptr<struct OnlineShared> shared);
    OnlineState* operator->() { return state_; }
    OnlineState& operator*() { return *state_; }

   private:
    std::shared_ptr<struct OnlineShared> shared_;
    std::unique_lock<std::mutex> lock_;
    OnlineState* state_;
  };

  // Takes the lock for one short update or snapshot. Keep the critical section
  // free of anything that can throw (file or network work, JSON parsing).
  Locked lock() const;

  // Starts BODY on a thread named NAME that this state owns (the lobby's
  // threads): it must end soon once STOP is raised. Finished ones are joined
  // as new ones start, the rest by end_threads or when the last handle goes,
  // so none outlives what it uses. Failure: the system's error text.
  Status start_thread(const std::string& name, StopFlag stop, std::function<void()> body) const;
  // Raises the flag of every owned thread and waits for them all. Never call
  // it with the lock held: a thread may be waiting for the lock.
  void end_threads() const;

 private:
  std::shared_ptr<struct OnlineShared> shared_;
};

// A status-line sink: each call appends one line to the status lines under
// the lock. It holds its own clone of the handle.
using StatusSink = std::function<void(const std::string&)>;
StatusSink status_line_sink(const Online& online);

}  // namespace tarn
