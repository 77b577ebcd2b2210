/*
 * Installs the chat's HTTP routes on a fake server and keeps the state they answer from. Route
 * handlers and the test-side methods share one World and take its mutex before touching it. A
 * handler turns the bearer token into an account, checks the room where there is one, then reads
 * or changes the maps. New lines, from a route or from say(), go through add_line, which gives out
 * the next id and wakes held polls. Blocks and membership are applied when lines are read, so they
 * act on older lines too.
 */
#include "fakes/fake_chat.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

namespace tarn::fakes {

using namespace std::chrono_literals;

// Its methods don't lock: the caller must hold the mutex, and as std::mutex is not recursive,
// locking inside them would deadlock. Pointers they return lead into the map and are good only
// under that lock.
struct FakeChat::World {
  struct Account {
    int64_t id = 0;
    std::string name;
    bool online = true;
  };
  struct Room {
    int64_t id = 0;
    std::vector<int64_t> members;  // empty for the global room: everyone
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Account> accounts;  // by token
  std::map<int64_t, Room> rooms{{0, Room{0, {}}}};
  std::vector<Json> lines;                   // every line, by rising id
  std::map<std::pair<int64_t, int64_t>, int64_t> read;  // (player, room) -> read up to
  std::map<int64_t, std::set<std::string>> blocks;      // player -> names blocked
  // Id of the newest line, 0 before the first one. Only add_line raises it, so the ids in lines
  // run from 1 to seq without a gap.
  int64_t seq = 0;
  int64_t next_room = 10;
  std::chrono::milliseconds cap = 300ms;
  bool stopping = false;

  const Account* account_of(const FakeRequest& request) const {
    auto token = request.bearer();
    if (!token) return nullptr;
    auto it = accounts.find(*token);
    return it == accounts.end() ? nullptr : &it->second;
  }
  const Account* named(const std::string& name) const {
    for (const auto& [token, account] : accounts) {
      if (account.name == name) return &account;
    }
    return nullptr;
  }
  const Account* by_id(int64_t id) const {
    for (const auto& [token, account] : accounts) {
      if (account.id == id) return &account;
    }
    return nullptr;
  }
  bool in_room(const Room& room, int64_t player) const {
    return room.id == 0 || std::find(room.members.begin(), room.members.end(), player) != room.members.end();
  }
  // A line PLAYER may see: of a room they are in, not by someone they blocked.
  bool sees(const Json& line, int64_t player) const {
    // A line said in a room number that isn't in the map is stored but shown to nobody. Info lines
    // have no name, so a block doesn't hide them.
    auto room = rooms.find(line["room"].get<int64_t>());
    if (room == rooms.end() || !in_room(room->second, player)) return false;
    auto blocked = blocks.find(player);
    return blocked == blocks.end() || !line.contains("name") || !blocked->second.count(line["name"].get<std::string>());
  }

  // AUTHOR is read only when INFO is false, so info callers pass an empty Json. The caller still
  // holds the mutex at the notify, so a woken poll goes on only after the caller releases it.
  int64_t add_line(int64_t room, Json author, const std::string& text, bool info) {
    Json line{{"id", ++seq}, {"room", room}, {"text", text}, {"at", static_cast<int64_t>(std::time(nullptr))}};
    if (info) {
      line["info"] = true;
    } else {
      line["user"] = author["id"];
      line["name"] = author["name"];
    }
    lines.push_back(line);
    changed.notify_all();
    return seq;
  }

  Json room_record(const Room& room, int64_t player) const {
    int64_t mark = 0;
    if (auto it = read.find({player, room.id}); it != read.end()) mark = it->second;
    int64_t unread = 0;
    for (const auto& line : lines) {
      if (line["room"] == room.id && line["id"].get<int64_t>() > mark && line.value("user", Json()) != player &&
          !line.contains("info") && sees(line, player)) {
        ++unread;
      }
    }
    if (room.id == 0) return Json{{"id", 0}, {"kind", "global"}, {"unread", 0}};
    Json members = Json::array();
    for (int64_t id : room.members) {
      const Account* a = by_id(id);
      members.push_back(Json{{"name", a ? a->name : "?"}, {"online", a != nullptr && a->online}});
    }
    return Json{{"id", room.id}, {"kind", "private"}, {"members", members}, {"unread", unread}};
  }
};

namespace {

using World = FakeChat::World;

FakeResponse sign_in_again() { return FakeResponse::error(401, "Your sign-in has run out: sign in again."); }
FakeResponse no_room() { return FakeResponse::error(404, "That chat doesn't exist."); }

int64_t number_param(const FakeRequest& request, std::string_view name, int64_t fallback) {
  auto text = request.param(name);
  if (!text || text->empty()) return fallback;
  // stoll throws on text without a leading number and on a value out of range, and both give the
  // fallback; "12abc" gives 12.
  try {
    return std::stoll(*text);
  } catch (...) {
    return fallback;
  }
}

// Runs BODY with the world locked, the player known and (for room routes) a room they are in.
template <class Body>
FakeHandler chat_route(std::shared_ptr<World> world, bool room_route, Body body) {
  // The handler holds its own shared_ptr, so the world can outlive the FakeChat. The lock covers
  // the whole of BODY, which keeps the account and room it is handed from changing under it.
  return [world, room_route, body](const FakeRequest& request) {
    std::unique_lock lock(world->mutex);
    const World::Account* account = world->account_of(request);
    if (account == nullptr) return sign_in_again();
    World::Room* room = nullptr;
    if (room_route) {
      auto it = world->rooms.find(std::stoll(request.captures.at(0)));
      if (it == world->rooms.end() || !world->in_room(it->second, account->id)) return no_room();
      room = &it->second;
    }
    Json in = request.json().value_or(Json::object());
    return body(*world, *account, room, in, lock);
  };
}

void add_routes(FakeServer& server, std::shared_ptr<World> world) {
  server.on("GET", "/api/v1/chat", chat_route(world, false, [](World& w, const World::Account& me, World::Room*, const Json&, auto&) {
    Json rooms = Json::array();
    for (const auto& [id, room] : w.rooms) {
      if (w.in_room(room, me.id)) rooms.push_back(w.room_record(room, me.id));
    }
    Json online = Json::array();
    for (const auto& [token, a] : w.accounts) {
      if (a.online) online.push_back(Json{{"name", a.name}});
    }
    Json blocked = Json::array();
    for (const auto& name : w.blocks[me.id]) blocked.push_back(name);
    // seq is taken under the same lock as the rooms, so a client that then polls with after=seq
    // misses no line.
    return FakeResponse::json(Json{{"rooms", rooms}, {"online", online}, {"online_count", online.size()}, {"blocked", blocked},
                                   {"me", Json{{"id", me.id}, {"name", me.name}}}, {"seq", w.seq}});
  }));

  // History: the newest page of LIMIT lines before BEFORE (every line when absent).
  server.on_match("GET", R"(/api/v1/chat/rooms/(\d+)/messages)", [world](const FakeRequest& request) {
    std::unique_lock lock(world->mutex);
    const World::Account* me = world->account_of(request);
    if (me == nullptr) return sign_in_again();
    auto it = world->rooms.find(std::stoll(request.captures.at(0)));
    if (it == world->rooms.end() || !world->in_room(it->second, me->id)) return no_room();
    const int64_t before = number_param(request, "before", INT64_MAX);
    const int64_t limit = std::clamp<int64_t>(number_param(request, "limit", 60), 1, 200);
    std::vector<Json> found;
    for (const auto& line : world->lines) {
      if (line["room"] == it->first && line["id"].get<int64_t>() < before && world->sees(line, me->id)) found.push_back(line);
    }
    const bool more = static_cast<int64_t>(found.size()) > limit;
    Json page = Json::array();
    // Skips the older lines: with 150 found and a limit of 60, k runs from 90 to 149 and more is
    // true. The page stays oldest first, so its first id serves as BEFORE for the next older page.
    for (size_t k = more ? found.size() - static_cast<size_t>(limit) : 0; k < found.size(); ++k) page.push_back(found[k]);
    return FakeResponse::json(Json{{"lines", page}, {"more", more}});
  });

  // The long poll: held until a line after "after" exists, the cap passes or the world goes away.
  server.on("GET", "/api/v1/chat/events", [world](const FakeRequest& request) {
    std::unique_lock lock(world->mutex);
    const World::Account* me = world->account_of(request);
    if (me == nullptr) return sign_in_again();
    // Copied because the wait below releases the mutex, and add_account may overwrite the account
    // meanwhile.
    const int64_t player = me->id;
    const int64_t after = number_param(request, "after", 0);
    // An "after" beyond seq can't come from this world's numbering, so the answer is immediate and
    // carries the current seq.
    if (after > world->seq) return FakeResponse::json(Json{{"resync", true}, {"seq", world->seq}});
    world->changed.wait_for(lock, world->cap, [&] { return world->stopping || world->seq > after; });
    Json lines = Json::array();
    for (const auto& line : world->lines) {
      if (line["id"].get<int64_t>() > after && world->sees(line, player)) lines.push_back(line);
    }
    return FakeResponse::json(Json{{"seq", world->seq}, {"lines", lines}});
  });

  server.on_match("POST", R"(/api/v1/chat/rooms/(\d+)/messages)",
                  chat_route(world, true, [](World& w, const World::Account& me, World::Room* room, const Json& in, auto&) {
    if (!in.contains("text") || !in["text"].is_string() || in["text"].get<std::string>().empty()) {
      return FakeResponse::error(400, "Say something first.");
    }
    int64_t id = w.add_line(room->id, Json{{"id", me.id}, {"name", me.name}}, in["text"].get<std::string>(), false);
    return FakeResponse::json(Json{{"line", w.lines.back()}, {"id", id}});
  }));

  server.on_match("POST", R"(/api/v1/chat/rooms/(\d+)/read)",
                  chat_route(world, true, [](World& w, const World::Account& me, World::Room* room, const Json& in, auto&) {
    // A "to" that is absent, zero or negative marks everything up to the newest line as read.
    w.read[{me.id, room->id}] = in.value("to", int64_t{0}) > 0 ? in.value("to", int64_t{0}) : w.seq;
    return FakeResponse::json(Json::object());
  }));

  server.on("POST", "/api/v1/chat/rooms", chat_route(world, false, [](World& w, const World::Account& me, World::Room*, const Json& in, auto&) {
    // The room enters the map only after every name is found, so a failed request leaves no room
    // behind. Its number is spent all the same: after a failure with 10, the next room is 11.
    World::Room room{w.next_room++, {me.id}};
    for (const auto& name : in.value("names", Json::array())) {
      const World::Account* a = name.is_string() ? w.named(name.get<std::string>()) : nullptr;
      if (a == nullptr) return FakeResponse::error(404, "No player has that name.");
      if (a->id != me.id) room.members.push_back(a->id);
    }
    w.rooms[room.id] = room;
    w.add_line(room.id, Json(), me.name + " started the chat", true);
    return FakeResponse::json(Json{{"room", w.room_record(w.rooms[room.id], me.id)}});
  }));

  server.on_match("POST", R"(/api/v1/chat/rooms/(\d+)/invite)",
                  chat_route(world, true, [](World& w, const World::Account&, World::Room* room, const Json& in, auto&) {
    const World::Account* a = w.named(in.value("name", std::string()));
    if (room->id == 0 || a == nullptr) return FakeResponse::error(404, "No player has that name.");
    if (!w.in_room(*room, a->id)) room->members.push_back(a->id);
    w.add_line(room->id, Json(), a->name + " joined", true);
    return FakeResponse::json(Json{{"name", a->name}});
  }));

  server.on_match("POST", R"(/api/v1/chat/rooms/(\d+)/leave)",
                  chat_route(world, true, [](World& w, const World::Account& me, World::Room* room, const Json&, auto&) {
    if (room->id == 0) return FakeResponse::error(400, "Everyone is in the Kestrune chat.");
    // Removed before the line is added, so the one who left doesn't see it: sees() asks for
    // membership at reading time. The room stays in the map even with no members.
    std::erase(room->members, me.id);
    w.add_line(room->id, Json(), me.name + " left", true);
    return FakeResponse::json(Json::object());
  }));

  server.on("POST", "/api/v1/chat/block", chat_route(world, false, [](World& w, const World::Account& me, World::Room*, const Json& in, auto&) {
    const World::Account* a = w.named(in.value("name", std::string()));
    if (a == nullptr) return FakeResponse::error(404, "No player has that name.");
    if (in.value("block", false)) w.blocks[me.id].insert(a->name);
    else w.blocks[me.id].erase(a->name);
    return FakeResponse::json(Json{{"name", a->name}});
  }));
}

}  // namespace

FakeChat::FakeChat(FakeServer& server) : world_(std::make_shared<World>()) { add_routes(server, world_); }

// Ends held polls early. The flag is set under the mutex so that a poll can't miss it between
// testing its condition and going to sleep. Routes that still hold the world go on answering, but
// their polls no longer wait.
FakeChat::~FakeChat() {
  std::lock_guard lock(world_->mutex);
  world_->stopping = true;
  world_->changed.notify_all();
}

void FakeChat::add_account(std::string token, int64_t id, std::string name, bool online) {
  std::lock_guard lock(world_->mutex);
  world_->accounts[std::move(token)] = World::Account{id, std::move(name), online};
}

// A poll already held keeps the deadline it started with.
void FakeChat::set_poll_cap(std::chrono::milliseconds cap) {
  std::lock_guard lock(world_->mutex);
  world_->cap = cap;
}

int64_t FakeChat::say(int64_t room, int64_t id, const std::string& name, const std::string& text) {
  std::lock_guard lock(world_->mutex);
  return world_->add_line(room, Json{{"id", id}, {"name", name}}, text, false);
}

std::vector<Json> FakeChat::lines(int64_t room) const {
  std::lock_guard lock(world_->mutex);
  std::vector<Json> out;
  for (const auto& line : world_->lines) {
    if (line["room"] == room) out.push_back(line);
  }
  return out;
}

}  // namespace tarn::fakes
