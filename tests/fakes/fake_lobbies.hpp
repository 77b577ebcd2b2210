// A lobby world for the fake project server: accounts by token, lobbies with
// their members, set-up and event stream, the events long poll held on a
// condition variable (up to a cap the test sets), and the files members pass
// to each other. Join, leave, kick, chat, want and file uploads append events
// as the server does; a test appends its own (a server notice, a called-off
// start, a launch), closes lobbies and forgets them. The host's launch gives
// the lobby its battle id ("g{id}") and appends "launch"; a cancel appends
// "cancelled"; a resumed lobby keeps its "resume" record in the set-up and the
// saved game the host uploads; a player who left a launched battle finds it in
// the rejoin list and comes back with a "rejoin" event. The ranked queue:
// players enter and leave it, and a test matches two of them into a new lobby.
// Later online features add their routes here.
//
//   FakeServer server;
//   FakeLobbies world(server);
//   world.add_account("token-a", 1, "Ardent");
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace tarn::fakes {

class FakeLobbies {
 public:
  // Adds the lobby routes to SERVER (which must outlive nothing of this: the
  // routes keep the world alive, and a destroyed world answers held polls).
  explicit FakeLobbies(FakeServer& server);
  ~FakeLobbies();
  FakeLobbies(const FakeLobbies&) = delete;
  FakeLobbies& operator=(const FakeLobbies&) = delete;

  // A player the server knows by TOKEN. Other tokens get 401 "sign in again".
  void add_account(std::string token, int64_t id, std::string name);

  // The longest an events poll is held before it answers with no events
  // (the real server's 20 s is far too long for a test). Default 300 ms.
  void set_poll_cap(std::chrono::milliseconds cap);

  // While on, each leave waits as a held request does (FakeServer::hold:
  // wait_for_holds counts it) until the test's release(), then is done as
  // always: a server slow to let a player go. At most kLeaveHold.
  void hold_leaves(bool on);
  static constexpr std::chrono::milliseconds kLeaveHold{60'000};

  // Until called again without one, the list of open lobbies answers with
  // REFUSAL (a server that is busy or down for it); the rest goes on.
  void refuse_list(std::optional<FakeResponse> refusal);

  // Appends an event to the lobby's stream; USER is {"id", "name"} or null.
  void inject(uint64_t lobby_id, const std::string& kind, const Json& user, const std::string& text);
  // Ends the lobby: a "closed" event, and every later poll answers "closed": true.
  void close(uint64_t lobby_id);
  // Takes the lobby away without a word, as a server restarted without it:
  // every later request about it, a held poll's answer too, is 404 "That
  // lobby doesn't exist.".
  void forget(uint64_t lobby_id);

  // The lobby's record as the server sends it; null for an unknown id.
  Json lobby(uint64_t lobby_id) const;
  // Every event of the lobby's stream so far, oldest first.
  std::vector<Json> events(uint64_t lobby_id) const;
  // The id of the newest lobby, 0 when none was made.
  uint64_t last_lobby_id() const;
  // A file passed to the lobby, as uploaded; none when there is none.
  std::optional<std::string> file(uint64_t lobby_id, const std::string& kind, const std::string& name) const;
  void put_file(uint64_t lobby_id, const std::string& kind, const std::string& name, std::string bytes);
  // The saved game uploaded to a resumed lobby; none when there is none.
  std::optional<std::string> save(uint64_t lobby_id) const;
  // How many events polls are held right now.
  size_t held_polls() const;

  // ---- A battle's routes: the server information (relay port), a lobby's
  // cancel and "launched", the live replay upload, the result, the replay
  // vault, admin bans and reports. Each answers as the server does when all
  // goes well; a test scripts a failure by adding its own route over it.

  // A lobby whose battle is under way: HOST and MEMBERS (tokens added with
  // add_account) in it, the set-up's "map", and "game" naming the battle.
  uint64_t open_battle(const std::string& host_token, const std::vector<std::string>& member_tokens,
                       const std::string& name, const std::string& map, const std::string& game);
  // GET /api/v1/info answers {"relay_port": PORT} (any JSON value, to try bad ones).
  void set_relay_port(const Json& port);
  // What the live upload holds of GAME, and whether its end was taken.
  std::string live_bytes(const std::string& game) const;
  bool live_ended(const std::string& game) const;
  // The replay the vault keeps under ID; none when there is none.
  std::optional<std::string> vault_replay(int64_t id) const;

  // The ranked queue. An entry is what the player's last enter sent ({"faction",
  // "join", "version"}); null when the player is not queued.
  Json queue_entry(int64_t player) const;
  // Takes both players out of the queue and makes a ranked lobby for them on
  // MAP (FIRST hosts), each seated with the faction they queued with; their
  // polls then answer the match while they are in that lobby.
  uint64_t match_queue(int64_t first, int64_t second, const std::string& map = "Twin Rivers");

  struct World;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace tarn::fakes
