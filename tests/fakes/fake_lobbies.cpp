/*
 * Plays the lobby server in memory: sign-in by token, lobbies with an event log, file exchange,
 * launch and rejoin, a ranked queue, and the uploads that follow a battle. Route handlers and the
 * test's own calls work on one shared World under a single mutex. Changes that others must hear of
 * go through World::append, which numbers an event and wakes the long polls waiting on the
 * condition variable. Accounts must be added before requests can sign in, and lobbies are flagged
 * closed or gone rather than erased, because a waiting poll still points at them.
 */
#include "fakes/fake_lobbies.hpp"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace tarn::fakes {

using namespace std::chrono_literals;

// All state behind the routes. The helpers below take no lock themselves: the caller must already
// hold the mutex, which isn't recursive.
struct FakeLobbies::World {
  struct Account {
    int64_t id = 0;
    std::string name;
  };
  struct Lobby {
    uint64_t id = 0;
    std::string name;
    // What a player types to join, made from the id: lobby 100 has code "C100". It is the only way
    // to join a locked lobby through the join route.
    std::string code;
    bool locked = false;
    std::string version;
    uint64_t max_players = 8;
    int64_t host_id = 0;
    std::string host;
    // The first entry is the host when a lobby is made; the me route merges further keys into a
    // player's own entry.
    std::vector<Json> members;  // {"id", "name", "ready", "version"}
    Json setup = Json::object();
    // Append-only, with "seq" counting up from 1, so a client can resume from the last number it
    // saw.
    std::vector<Json> events;
    // Set with a "closed" event behind it. The lobby can still be polled, but is no longer listed,
    // joined or rejoined.
    bool closed = false;
    std::set<int64_t> removed;  // kicked players still get the answer that tells them
    std::map<std::string, std::string> files;  // "kind\nname" -> bytes
    std::string game;                // the battle's id once it is under way ("" before)
    std::set<int64_t> players;       // who was in the lobby at the launch: they may rejoin
    std::optional<std::string> save; // the saved game a resumed lobby was opened with
    bool ranked = false;             // made by the ranked queue: its record says "queue"
    bool gone = false;               // forgotten: kept only so a held poll can still answer
  };
  struct LiveReplay {
    std::string bytes;
    bool ended = false;
  };

  // Mutable so that the const accessors can lock it too.
  mutable std::mutex mutex;
  // Notified whenever something a held poll waits for may have changed; used together with the
  // mutex.
  std::condition_variable changed;
  // Keyed by bearer token, so finding a player by id means going through the entries.
  std::map<std::string, Account> accounts;
  std::map<uint64_t, Lobby> lobbies;
  std::map<int64_t, Json> queue;           // account id -> the body of its enter
  std::map<int64_t, uint64_t> matches;     // account id -> its matched lobby
  // Only ever counts up, so ids aren't reused and a higher id means a newer lobby.
  uint64_t next_id = 100;
  std::chrono::milliseconds cap = 300ms;
  std::optional<FakeResponse> list_refusal;
  // How many event polls are waiting right now.
  size_t held = 0;
  bool stopping = false;
  bool hold_leaves = false;
  Json info = Json::object();
  std::map<std::string, LiveReplay> live;
  std::map<int64_t, std::string> vault;
  std::set<std::string> vaulted_games;

  // The number of the newest event, 0 before the first. Polls compare it with their "after", and
  // append adds 1 to it.
  uint64_t seq_of(const Lobby& lobby) const {
    return lobby.events.empty() ? 0 : lobby.events.back()["seq"].get<uint64_t>();
  }

  // The lobby as clients see it. "seq" tells a client where to start polling, while "game" and
  // "queue" appear only for a launched or a ranked lobby.
  Json record(const Lobby& lobby) const {
    Json members = Json::array();
    for (const auto& m : lobby.members) members.push_back(m);
    Json out{{"id", lobby.id},         {"name", lobby.name},     {"code", lobby.code},
                {"locked", lobby.locked}, {"version", lobby.version}, {"max_players", lobby.max_players},
                {"host_id", lobby.host_id}, {"host", lobby.host},   {"members", members},
                {"setup", lobby.setup},   {"seq", seq_of(lobby)},   {"mode", 2}};
    if (!lobby.game.empty()) out["game"] = lobby.game;
    if (lobby.ranked) out["queue"] = true;
    return out;
  }

  // Adds the next numbered event and wakes every held poll. The woken polls can't go on until the
  // caller releases the mutex, so changes made after this call in the same handler are seen with
  // the event.
  void append(Lobby& lobby, const std::string& kind, const Json& user, const std::string& text) {
    lobby.events.push_back(Json{{"seq", seq_of(lobby) + 1}, {"kind", kind}, {"user", user}, {"text", text}});
    changed.notify_all();
  }

  static Json user_of(const Account& account) { return Json{{"id", account.id}, {"name", account.name}}; }

  // Null for a missing or unknown token, which the routes turn into a 401.
  const Account* account_of(const FakeRequest& request) const {
    auto token = request.bearer();
    if (!token) return nullptr;
    auto it = accounts.find(*token);
    return it == accounts.end() ? nullptr : &it->second;
  }

  // Finds the lobby by the number in the path. A forgotten lobby counts as absent here though its
  // entry is still in the map.
  Lobby* lobby_of(const FakeRequest& request) {
    if (request.captures.empty()) return nullptr;
    auto it = lobbies.find(std::stoull(request.captures[0]));
    return it == lobbies.end() || it->second.gone ? nullptr : &it->second;
  }

  static bool lists(const Lobby& lobby, int64_t id) {
    for (const auto& m : lobby.members) {
      if (m["id"] == id) return true;
    }
    return false;
  }

  // Two 16-digit hex numbers, player first: player 7 in lobby 100 gets fourteen more zeros after
  // "0", then "7", then the same width ending in "64". The 32 digits and the closing zero byte fit
  // the 40-byte buffer.
  static std::string ticket(int64_t player, uint64_t lobby) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(player),
                  static_cast<unsigned long long>(lobby));
    return text;
  }

  // The answer to making, joining or rejoining a lobby, and to a queue poll once matched. "you" is
  // the caller's own member entry, so the player must be in the members first or it stays null.
  Json entered(const Lobby& lobby, const Account& account) const {
    Json you;
    for (const auto& m : lobby.members) {
      if (m["id"] == account.id) you = m;
    }
    return Json{{"ticket", ticket(account.id, lobby.id)}, {"you", you}, {"lobby", record(lobby)}};
  }
};

namespace {

using World = FakeLobbies::World;

FakeResponse sign_in_again() { return FakeResponse::error(401, "Your sign-in has run out: sign in again."); }
FakeResponse not_in_lobby() { return FakeResponse::error(403, "You aren't in that lobby."); }
FakeResponse no_lobby() { return FakeResponse::error(404, "That lobby doesn't exist."); }

// A fresh member starts out not ready, also when coming back to a lobby left earlier.
Json member_of(const World::Account& account, const std::string& version) {
  return Json{{"id", account.id}, {"name", account.name}, {"ready", false}, {"version", version}};
}

// Runs BODY with the world locked, the player known and (for lobby routes) the lobby found.
template <class Body>
FakeHandler lobby_route(std::shared_ptr<World> world, Body body) {
  // The checks run in a fixed order: 401 for the token, 404 for the lobby, 403 for a player who
  // isn't a member. BODY runs with the mutex still held, so it must not lock it again, and its
  // references stay valid meanwhile.
  return [world, body](const FakeRequest& request) {
    std::unique_lock lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    World::Lobby* lobby = world->lobby_of(request);
    if (lobby == nullptr) return no_lobby();
    if (!World::lists(*lobby, account->id)) return not_in_lobby();
    return body(request, *account, *lobby, lock);
  };
}

void add_routes(FakeServer& server, const std::shared_ptr<World>& world) {
  server.on("GET", "/api/v1/lobbies", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    // A scripted refusal comes after the sign-in check, so a bad token still gets its 401.
    if (world->list_refusal) return *world->list_refusal;
    Json list = Json::array();
    for (const auto& [id, lobby] : world->lobbies) {
      // Both kinds stay in the map, so the list has to leave them out itself.
      if (lobby.closed || lobby.gone) continue;
      list.push_back(Json{{"id", id}, {"name", lobby.name}, {"host", lobby.host}, {"version", lobby.version},
                          {"players", lobby.members.size()}, {"max_players", lobby.max_players},
                          {"map", lobby.setup.value("map", "")}, {"mode", 2}, {"in_game", false}});
    }
    return FakeResponse::json(Json{{"lobbies", list}});
  });

  server.on("POST", "/api/v1/lobbies", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    // A body that isn't JSON is treated as an empty object, so the defaults below apply.
    Json body = request.json().value_or(Json::object());
    World::Lobby lobby;
    lobby.id = world->next_id++;
    lobby.name = body.value("name", "");
    lobby.code = "C" + std::to_string(lobby.id);
    lobby.locked = body.value("locked", false);
    lobby.version = body.value("version", "");
    lobby.max_players = body.value("max_players", uint64_t{8});
    lobby.host_id = account->id;
    lobby.host = account->name;
    lobby.members.push_back(member_of(*account, lobby.version));
    if (body.contains("setup") && body["setup"].is_object()) lobby.setup = body["setup"];
    // Applied after "setup", so a top-level "resume" replaces one given inside it.
    if (body.contains("resume") && body["resume"].is_object()) lobby.setup["resume"] = body["resume"];
    // The map comes from the top level alone: a missing or non-string value becomes "", even if
    // "setup" named a map. Later readers can then rely on a string.
    lobby.setup["map"] = body.contains("map") && body["map"].is_string() ? body["map"] : Json("");
    // The first revision. Each change through the setup route raises it, and a launch must quote
    // the current one.
    lobby.setup["rev"] = 1;
    // The local lobby is moved from here, so the answer has to be built from the stored one.
    auto& stored = world->lobbies[lobby.id] = std::move(lobby);
    return FakeResponse::json(world->entered(stored, *account));
  });

  server.on("POST", "/api/v1/lobbies/join", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    Json body = request.json().value_or(Json::object());
    World::Lobby* found = nullptr;
    for (auto& [id, lobby] : world->lobbies) {
      bool by_code = body.contains("code") && body["code"] == lobby.code;
      // An id opens only unlocked lobbies, while a code opens locked ones as well.
      bool by_id = body.contains("id") && body["id"] == id && !lobby.locked;
      if (!lobby.closed && !lobby.gone && (by_code || by_id)) found = &lobby;
    }
    if (found == nullptr) return no_lobby();
    // Joining again as a member adds no second entry and no event; the caller just gets the same
    // answer again.
    if (!World::lists(*found, account->id)) {
      found->members.push_back(member_of(*account, body.value("version", "")));
      // Clears the mark of an earlier kick. Left in place, it would make the returned player's
      // next poll answer at once without any news.
      found->removed.erase(account->id);
      world->append(*found, "joined", World::user_of(*account), "");
    }
    return FakeResponse::json(world->entered(*found, *account));
  });

  // The routes live in SERVER, so the pointer outlives them.
  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/leave)", [world, at = &server](const FakeRequest& request) {
    // The flag is read under a short lock of its own, because waiting with the mutex held would
    // block every other route. The leave itself starts after the wait, on the state found then.
    bool held = false;
    {
      std::lock_guard lock(world->mutex);
      held = world->hold_leaves;
    }
    if (held) at->hold(FakeLobbies::kLeaveHold);
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    World::Lobby* lobby = world->lobby_of(request);
    if (lobby == nullptr) return no_lobby();
    // Leaving twice is no error, which is why this route doesn't use lobby_route: that would
    // answer a non-member with 403.
    if (!World::lists(*lobby, account->id)) return FakeResponse::json(Json::object());
    std::erase_if(lobby->members, [&](const Json& m) { return m["id"] == account->id; });
    world->append(*lobby, "left", World::user_of(*account), "");
    // A host who leaves closes the lobby for everyone. The log then holds "left" followed by
    // "closed", for example as events 4 and 5.
    if (account->id == lobby->host_id && !lobby->closed) {
      lobby->closed = true;
      world->append(*lobby, "closed", nullptr, "");
    }
    return FakeResponse::json(Json::object());
  });

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/kick)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    if (account.id != lobby.host_id) return FakeResponse::error(403, "Only the host can do that.");
                    Json body = request.json().value_or(Json::object());
                    // Stays null unless a member has the given id, and that is how the 404 below
                    // is chosen. It is a copy, so the event can still name the player after the
                    // entry is erased.
                    Json kicked;
                    for (const auto& m : lobby.members) {
                      if (body.contains("user") && m["id"] == body["user"]) kicked = m;
                    }
                    if (kicked.is_null()) return FakeResponse::error(404, "That player isn't in the lobby.");
                    std::erase_if(lobby.members, [&](const Json& m) { return m["id"] == kicked["id"]; });
                    // Lets the kicked player's poll through once although they are no longer a
                    // member, so they learn of the kick instead of getting a 403.
                    lobby.removed.insert(kicked["id"].get<int64_t>());
                    world->append(lobby, "kicked", Json{{"id", kicked["id"]}, {"name", kicked["name"]}}, "");
                    return FakeResponse::json(Json{{"lobby", world->record(lobby)}});
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/chat)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    Json body = request.json().value_or(Json::object());
                    // The chat line travels as an event, which delivers it to the members' polls,
                    // the sender's included.
                    world->append(lobby, "chat", World::user_of(account), body.value("text", ""));
                    return FakeResponse::json(Json::object());
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/me)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    Json op = request.json().value_or(Json::object());
                    // A member's statistics come back as its own "cpu" and "ping".
                    if (op.is_object() && op.contains("stats") && op["stats"].is_object()) {
                      // Copied before the erase, then merged in: {"ready": true, "stats": {"ping":
                      // 25}} leaves the member with "ready" and "ping" side by side and no "stats"
                      // key.
                      Json stats = op["stats"];
                      op.erase("stats");
                      op.update(stats);
                    }
                    for (auto& m : lobby.members) {
                      // Merges only the keys that were sent and adds no event, so other members
                      // see the change in the lobby record of their next poll answer.
                      if (m["id"] == account.id && op.is_object()) m.update(op);
                    }
                    return FakeResponse::json(Json{{"lobby", world->record(lobby)}});
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/setup)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    if (account.id != lobby.host_id) return FakeResponse::error(403, "Only the host can do that.");
                    Json op = request.json().value_or(Json::object());
                    // Keys that aren't in the request keep their values, so a host can send just
                    // what changed.
                    if (op.is_object()) lobby.setup.update(op);
                    // Raised on each request, even an empty one: a lobby made with revision 1 has
                    // 2 after its first change. Nothing is appended to the event log here.
                    lobby.setup["rev"] = lobby.setup.value("rev", 0) + 1;
                    return FakeResponse::json(Json{{"lobby", world->record(lobby)}});
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/want)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    Json body = request.json().value_or(Json::object());
                    std::string kind = body.value("kind", "");
                    std::string name = body.value("name", "");
                    // Kind and name form one key, joined by a line break, the same way in each
                    // place that reads or writes files.
                    bool there = lobby.files.count(kind + "\n" + name) > 0;
                    // Only a missing file is asked for through an event; its text is a small JSON
                    // object that the file's holder can parse. When the file is there, the caller
                    // can fetch it straight away.
                    if (!there) {
                      world->append(lobby, "want", World::user_of(account),
                                    dump_compact(Json{{"kind", kind}, {"name", name}}));
                    }
                    return FakeResponse::json(Json{{"there", there}});
                  }));

  server.on_match("GET", R"(/api/v1/lobbies/(\d+)/files)",
                  lobby_route(world, [](const FakeRequest& request, const World::Account&, World::Lobby& lobby,
                                        std::unique_lock<std::mutex>&) {
                    auto it = lobby.files.find(request.param("kind").value_or("") + "\n" +
                                               request.param("name").value_or(""));
                    if (it == lobby.files.end()) return FakeResponse::error(404, "No such file in this lobby.");
                    return FakeResponse::bytes(it->second, "application/zip");
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/files)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    std::string kind = request.param("kind").value_or("");
                    std::string name = request.param("name").value_or("");
                    // A second upload of the same kind and name replaces the first. The "file"
                    // event below tells those who waited that it can be fetched.
                    lobby.files[kind + "\n" + name] = request.body;
                    world->append(lobby, "file", World::user_of(account),
                                  dump_compact(Json{{"kind", kind}, {"name", name}}));
                    return FakeResponse::json(Json::object());
                  }));

  // The host's launch: the set-up revision must be the one the host saw.
  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/launch)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account& account,
                                             World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    if (account.id != lobby.host_id) return FakeResponse::error(403, "Only the host can do that.");
                    Json body = request.json().value_or(Json::object());
                    // A missing "rev" reads as null, which doesn't match a number, so it is
                    // refused like a stale one. If the host saw revision 2 and the setup is at 3,
                    // the answer is 409 and nothing is launched.
                    if (!body.is_object() || body.value("rev", Json(nullptr)) != lobby.setup.value("rev", Json(nullptr))) {
                      return FakeResponse::error(409, "The setup changed: look at it again.");
                    }
                    // Filling this in is what marks the battle as under way: lobby 100 becomes
                    // game "g100", and both rejoin routes start to consider it.
                    lobby.game = "g" + std::to_string(lobby.id);
                    // Taken anew at each launch, so someone who joins the lobby later can't rejoin
                    // that battle, while someone who leaves still can.
                    lobby.players.clear();
                    for (const auto& m : lobby.members) lobby.players.insert(m["id"].get<int64_t>());
                    world->append(lobby, "launch", World::user_of(account), "");
                    return FakeResponse::json(Json{{"lobby", world->record(lobby)}});
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/save)",
                  lobby_route(world, [](const FakeRequest& request, const World::Account& account,
                                        World::Lobby& lobby, std::unique_lock<std::mutex>&) {
                    if (account.id != lobby.host_id) return FakeResponse::error(403, "Only the host can do that.");
                    // The request body is kept as it is, and a later upload replaces it.
                    lobby.save = request.body;
                    return FakeResponse::json(Json::object());
                  }));

  server.on_match("GET", R"(/api/v1/lobbies/(\d+)/save)",
                  lobby_route(world, [](const FakeRequest&, const World::Account&, World::Lobby& lobby,
                                        std::unique_lock<std::mutex>&) {
                    // An upload of zero bytes still counts as a saved game; only a lobby that
                    // never got one answers 404.
                    if (!lobby.save) return FakeResponse::error(404, "This lobby has no saved game.");
                    return FakeResponse::bytes(*lobby.save);
                  }));

  // Battles the player was launched into, has left, and that still run.
  server.on("GET", "/api/v1/rejoin", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    Json battles = Json::array();
    for (const auto& [id, lobby] : world->lobbies) {
      // Leaves out battles that are over or never started, those the player wasn't launched into,
      // and those they are still a member of.
      if (lobby.closed || lobby.gone || lobby.game.empty() || !lobby.players.count(account->id) ||
          World::lists(lobby, account->id)) {
        continue;
      }
      battles.push_back(Json{{"id", id}, {"name", lobby.name}, {"map", lobby.setup.value("map", "")},
                             {"players", lobby.members.size()}});
    }
    return FakeResponse::json(Json{{"battles", battles}});
  });

  // Doesn't use lobby_route, since the caller is usually no longer a member and would be turned
  // away with 403.
  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/rejoin)", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    World::Lobby* lobby = world->lobby_of(request);
    if (lobby == nullptr || lobby->closed || lobby->game.empty()) return no_lobby();
    // Having been in the lobby at the launch is what counts, not being a member now.
    if (!lobby->players.count(account->id)) return FakeResponse::error(403, "You weren't in that battle.");
    // A repeated rejoin changes nothing and adds no event, but still gets the full answer with a
    // ticket and the game's id.
    if (!World::lists(*lobby, account->id)) {
      Json body = request.json().value_or(Json::object());
      lobby->members.push_back(member_of(*account, body.is_object() ? body.value("version", "") : ""));
      world->append(*lobby, "rejoin", World::user_of(*account), "");
    }
    Json answer = world->entered(*lobby, *account);
    answer["game"] = lobby->game;
    return FakeResponse::json(answer);
  });

  // The ranked queue: the state a queued player polls, and its match once made.
  server.on("GET", "/api/v1/queue", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    if (auto match = world->matches.find(account->id); match != world->matches.end()) {
      auto lobby = world->lobbies.find(match->second);
      // The match is reported only while the player is in its lobby. After they leave, the same
      // poll falls through to the plain queue state below, and they can queue again.
      if (lobby != world->lobbies.end() && World::lists(lobby->second, account->id)) {
        Json answer = world->entered(lobby->second, *account);
        answer["matched"] = true;
        answer["queued"] = false;
        return FakeResponse::json(answer);
      }
    }
    return FakeResponse::json(Json{{"queued", world->queue.count(account->id) > 0},
                                   {"seconds", 0},
                                   {"in_queue", world->queue.size()},
                                   {"window", 100},
                                   {"matched", false}});
  });

  server.on("POST", "/api/v1/queue", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    Json body = request.json().value_or(Json::object());
    bool join = body.value("join", false);
    if (join) {
      // The whole body is kept because match_queue later reads the version and faction from it.
      // Entering again replaces it, so a player is queued once.
      world->queue[account->id] = body;
    } else {
      world->queue.erase(account->id);
    }
    return FakeResponse::json(Json{{"queued", join}, {"in_queue", world->queue.size()}});
  });

  // The long poll: held until an event after "after" exists, the lobby
  // closes, the cap passes or the world goes away.
  server.on_match("GET", R"(/api/v1/lobbies/(\d+)/events)", [world](const FakeRequest& request) {
    std::unique_lock lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    World::Lobby* lobby = world->lobby_of(request);
    if (lobby == nullptr) return no_lobby();
    // Copied because the mutex is released during the wait, and the test may replace the account
    // meanwhile.
    int64_t id = account->id;
    // Members may poll, and so may a kicked player who hasn't been told yet. A closed lobby also
    // answers those no longer in it, such as the host whose leaving closed it.
    if (!World::lists(*lobby, id) && !lobby->closed && !lobby->removed.count(id)) return not_in_lobby();
    uint64_t after = std::stoull(request.param("after").value_or("0"));
    // Counted under the mutex just before the wait, so once held_polls() shows this poll, it is
    // waiting or has already been answered by the time the test changes anything.
    ++world->held;
    world->changed.notify_all();
    // Releases the mutex while waiting so that other routes can run. The lobby pointer stays valid
    // because map entries don't move and lobbies are never erased. If the condition already holds
    // it doesn't wait: with after=2 and a newest event of 3, the answer comes at once.
    world->changed.wait_for(lock, world->cap, [&] {
      return world->stopping || lobby->closed || lobby->gone || world->seq_of(*lobby) > after ||
             lobby->removed.count(id);
    });
    --world->held;
    // Checked again after the wait, since the lobby may have been forgotten during it.
    if (lobby->gone) return no_lobby();
    Json events = Json::array();
    for (const auto& event : lobby->events) {
      // After a timeout this list is simply empty, and the client polls again with the same
      // "after".
      if (event["seq"].get<uint64_t>() > after) events.push_back(event);
    }
    lobby->removed.erase(id);  // a removed player is told once; later polls are refused
    return FakeResponse::json(Json{{"events", events}, {"closed", lobby->closed}, {"lobby", world->record(*lobby)}});
  });
}


// A battle's routes: what the session worker asks of the server while a game runs and after it.
void add_battle_routes(FakeServer& server, const std::shared_ptr<World>& world) {
  // The one route here that answers without a sign-in.
  server.on("GET", "/api/v1/info", [world](const FakeRequest&) {
    std::lock_guard lock(world->mutex);
    return FakeResponse::json(world->info);
  });

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/cancel)",
                  lobby_route(world, [world](const FakeRequest& request, const World::Account&, World::Lobby& lobby,
                                             std::unique_lock<std::mutex>&) {
                    Json body = request.json().value_or(Json::object());
                    // Any member may cancel, not just the host. The event names no user and
                    // carries the reason as its text.
                    world->append(lobby, "cancelled", nullptr, body.value("why", ""));
                    return FakeResponse::json(Json::object());
                  }));

  server.on_match("POST", R"(/api/v1/lobbies/(\d+)/launched)",
                  lobby_route(world, [](const FakeRequest&, const World::Account& account, World::Lobby& lobby,
                                        std::unique_lock<std::mutex>&) {
                    // Checks that the host is the one reporting; nothing is stored.
                    if (account.id != lobby.host_id) return FakeResponse::error(403, "Only the host can do that.");
                    return FakeResponse::json(Json::object());
                  }));

  // The live upload: bytes at an offset already held replace what follows;
  // an offset past the end is refused with "send from {held}".
  server.on_match("POST", R"(/api/v1/live/([^/]+))", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    // The first upload for a game creates its entry, even one that is then refused for its offset.
    World::LiveReplay& replay = world->live[request.captures[0]];
    uint64_t offset = std::stoull(request.param("offset").value_or("0"));
    if (offset > replay.bytes.size()) return FakeResponse::error(409, "send from " + std::to_string(replay.bytes.size()));
    // Keeps the bytes before the offset and puts the body after them: 10 held and 4 sent at offset
    // 8 make 12. A resend after a lost answer therefore doesn't double any bytes.
    replay.bytes = replay.bytes.substr(0, offset) + request.body;
    if (request.param("end") == "1") replay.ended = true;
    return FakeResponse::json(Json{{"have", replay.bytes.size()}});
  });

  server.on_match("POST", R"(/api/v1/games/([^/]+)/result)", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    // The same answer for each signed-in caller; the reported result isn't looked at.
    return FakeResponse::json(Json{{"status", "done"}, {"rated", true}});
  });

  // The vault keeps the first copy of a battle; later ones are answered "new": false.
  server.on("POST", "/api/v1/replays", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    const std::string game = request.param("game").value_or("");
    // insert() reports true only the first time a game id is seen.
    const bool fresh = world->vaulted_games.insert(game).second;
    // Nothing is removed from the vault, so its size gives the next free id: 500 first, then 501.
    const int64_t id = 500 + static_cast<int64_t>(world->vault.size());
    world->vault[id] = request.body;
    return FakeResponse::json(Json{{"id", id}, {"new", fresh}});
  });

  server.on("POST", "/api/v1/admin/ban", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    return FakeResponse::json(Json::object());
  });

  server.on("POST", "/api/v1/reports", [world](const FakeRequest& request) {
    std::lock_guard lock(world->mutex);
    if (world->account_of(request) == nullptr) return sign_in_again();
    return FakeResponse::json(Json::object());
  });
}

}  // namespace

// The routes hold their own shared_ptr to the World, so a request arriving after this object is
// gone still finds its state.
FakeLobbies::FakeLobbies(FakeServer& server) : world_(std::make_shared<World>()) {
  add_routes(server, world_);
  add_battle_routes(server, world_);
}

// Wakes the held polls so they answer at once instead of sitting out the cap. They can finish
// after this returns, because their handlers still own the World.
FakeLobbies::~FakeLobbies() {
  std::lock_guard lock(world_->mutex);
  world_->stopping = true;
  world_->changed.notify_all();
}

// Adding a token a second time replaces its account.
void FakeLobbies::add_account(std::string token, int64_t id, std::string name) {
  std::lock_guard lock(world_->mutex);
  world_->accounts[std::move(token)] = World::Account{id, std::move(name)};
}

void FakeLobbies::hold_leaves(bool on) {
  std::lock_guard lock(world_->mutex);
  world_->hold_leaves = on;
}

// Applies to polls that start afterwards; one already waiting keeps the cap it began with.
void FakeLobbies::set_poll_cap(std::chrono::milliseconds cap) {
  std::lock_guard lock(world_->mutex);
  world_->cap = cap;
}

void FakeLobbies::refuse_list(std::optional<FakeResponse> refusal) {
  std::lock_guard lock(world_->mutex);
  world_->list_refusal = std::move(refusal);
}

// Adds the event and nothing else: injecting "closed" wakes the polls but doesn't close the lobby,
// which is what close() is for. An unknown lobby is ignored.
void FakeLobbies::inject(uint64_t lobby_id, const std::string& kind, const Json& user, const std::string& text) {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  if (it != world_->lobbies.end()) world_->append(it->second, kind, user, text);
}

void FakeLobbies::close(uint64_t lobby_id) {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  if (it == world_->lobbies.end()) return;
  it->second.closed = true;
  world_->append(it->second, "closed", nullptr, "");
}

// From here on the lobby's routes answer 404, held polls included. The entry itself must stay,
// since those polls still use it when they wake.
void FakeLobbies::forget(uint64_t lobby_id) {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  if (it == world_->lobbies.end()) return;
  it->second.gone = true;
  world_->changed.notify_all();
}

Json FakeLobbies::lobby(uint64_t lobby_id) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  return it == world_->lobbies.end() || it->second.gone ? Json(nullptr) : world_->record(it->second);
}

// Unlike lobby(), this still returns the log of a forgotten lobby.
std::vector<Json> FakeLobbies::events(uint64_t lobby_id) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  return it == world_->lobbies.end() ? std::vector<Json>() : it->second.events;
}

uint64_t FakeLobbies::last_lobby_id() const {
  std::lock_guard lock(world_->mutex);
  // The map is sorted by id and ids only grow, so the last entry is the newest lobby. Closed and
  // forgotten ones count too.
  return world_->lobbies.empty() ? 0 : world_->lobbies.rbegin()->first;
}

std::optional<std::string> FakeLobbies::file(uint64_t lobby_id, const std::string& kind,
                                             const std::string& name) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  if (it == world_->lobbies.end()) return std::nullopt;
  auto file = it->second.files.find(kind + "\n" + name);
  if (file == it->second.files.end()) return std::nullopt;
  return file->second;
}

// Places a file without the "file" event that an upload adds, so polls aren't woken. An unknown
// lobby is ignored.
void FakeLobbies::put_file(uint64_t lobby_id, const std::string& kind, const std::string& name, std::string bytes) {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  if (it != world_->lobbies.end()) it->second.files[kind + "\n" + name] = std::move(bytes);
}

// Empty both for an unknown lobby and for one without a saved game.
std::optional<std::string> FakeLobbies::save(uint64_t lobby_id) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->lobbies.find(lobby_id);
  return it == world_->lobbies.end() ? std::nullopt : it->second.save;
}

size_t FakeLobbies::held_polls() const {
  std::lock_guard lock(world_->mutex);
  return world_->held;
}

// Builds a lobby that is already launched, without going through the routes: the host and members
// are in it and may rejoin, and the event log is empty, so its "seq" is 0.
uint64_t FakeLobbies::open_battle(const std::string& host_token, const std::vector<std::string>& member_tokens,
                                  const std::string& name, const std::string& map, const std::string& game) {
  std::lock_guard lock(world_->mutex);
  World::Lobby lobby;
  lobby.id = world_->next_id++;
  lobby.name = name;
  lobby.code = "C" + std::to_string(lobby.id);
  // at() throws for a token that wasn't added, so the accounts have to exist first. The same holds
  // for the members' tokens.
  const World::Account& host = world_->accounts.at(host_token);
  lobby.host_id = host.id;
  lobby.host = host.name;
  lobby.members.push_back(member_of(host, ""));
  for (const auto& token : member_tokens) lobby.members.push_back(member_of(world_->accounts.at(token), ""));
  lobby.setup["map"] = map;
  lobby.setup["rev"] = 1;
  lobby.game = game;
  for (const auto& m : lobby.members) lobby.players.insert(m["id"].get<int64_t>());
  // The id is read from the stored lobby, as the local one has been moved from.
  return (world_->lobbies[lobby.id] = std::move(lobby)).id;
}

// Takes any JSON value, so a test can also hand out null. It replaces the whole info answer, not
// just this key.
void FakeLobbies::set_relay_port(const Json& port) {
  std::lock_guard lock(world_->mutex);
  world_->info = Json{{"relay_port", port}};
}

std::string FakeLobbies::live_bytes(const std::string& game) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->live.find(game);
  return it == world_->live.end() ? std::string() : it->second.bytes;
}

// False both for a game that is still streaming and for one never uploaded.
bool FakeLobbies::live_ended(const std::string& game) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->live.find(game);
  return it != world_->live.end() && it->second.ended;
}

std::optional<std::string> FakeLobbies::vault_replay(int64_t id) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->vault.find(id);
  if (it == world_->vault.end()) return std::nullopt;
  return it->second;
}

// What the player sent on entering, or null when they aren't queued, which includes having been
// matched.
Json FakeLobbies::queue_entry(int64_t player) const {
  std::lock_guard lock(world_->mutex);
  auto it = world_->queue.find(player);
  return it == world_->queue.end() ? Json(nullptr) : it->second;
}

// Pairs two players as the server's matchmaking would and returns the new lobby's id. The first
// one found becomes host and sets the lobby's version; their next queue poll shows the match.
uint64_t FakeLobbies::match_queue(int64_t first, int64_t second, const std::string& map) {
  std::lock_guard lock(world_->mutex);
  World::Lobby lobby;
  lobby.id = world_->next_id++;
  lobby.name = "Ranked";
  lobby.code = "C" + std::to_string(lobby.id);
  // Keeps others from joining by id.
  lobby.locked = true;
  lobby.ranked = true;
  lobby.max_players = 2;
  Json slots = Json::array();
  for (int64_t player : {first, second}) {
    const World::Account* account = nullptr;
    for (const auto& [token, known] : world_->accounts) {
      if (known.id == player) account = &known;
    }
    // A player without an account is left out, so the lobby can end up with fewer than two
    // members.
    if (account == nullptr) continue;
    auto entry = world_->queue.find(player);
    // A player who never queued can be matched as well, with an empty version and faction 0.
    std::string version = entry == world_->queue.end() ? "" : entry->second.value("version", "");
    Json faction = entry == world_->queue.end() ? Json(0) : entry->second.value("faction", Json(0));
    if (lobby.members.empty()) {
      lobby.host_id = account->id;
      lobby.host = account->name;
      lobby.version = version;
    }
    lobby.members.push_back(member_of(*account, version));
    // Each player on a start of their own, one team each, with the faction they queued with.
    const int spot = static_cast<int>(slots.size()) + 1;
    // Spot, team and color share one number taken from the slots so far: the first player gets 1
    // for all three, the second 2.
    slots.push_back(Json{{"spot", spot}, {"kind", "player"}, {"user", account->id}, {"faction", faction},
                         {"team", spot}, {"color", spot}});
    // Comes after the version and faction are read, because erasing the entry invalidates the
    // iterator they were read through.
    world_->queue.erase(player);
    // Replaces an earlier match, so the queue poll reports the newest lobby.
    world_->matches[player] = lobby.id;
  }
  lobby.setup = Json{{"map", map}, {"rev", 1}, {"slots", slots}};
  // Saved before the lobby is moved into the map.
  uint64_t id = lobby.id;
  world_->lobbies[id] = std::move(lobby);
  return id;
}

}  // namespace tarn::fakes
