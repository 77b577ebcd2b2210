#include "worlds.hpp"

#include <stdexcept>

#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_map_vault.hpp"
#include "fakes/fake_replay_vault.hpp"

namespace tarn::fakes::cli {
namespace {

std::string text_of(const Json& line, const char* key, std::string fallback = "") {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Bytes given either as text under KEY or as a file named under KEY + "_file".
std::string bytes_of(const Json& line, const std::string& key) {
  if (auto file = text_of(line, (key + "_file").c_str()); !file.empty()) return read_whole(file);
  return text_of(line, key.c_str());
}

World lobbies_world(FakeServer& server, const Json& options) {
  auto world = std::make_shared<FakeLobbies>(server);
  if (auto cap = options.find("poll_cap_ms"); cap != options.end() && cap->is_number_integer()) {
    world->set_poll_cap(std::chrono::milliseconds(cap->get<int64_t>()));
  }
  World out{world, {}};
  out.ops["account"] = [world](const Json& line) {
    world->add_account(text_of(line, "token"), line.value("id", int64_t{1}), text_of(line, "name"));
    return Json{{"ok", true}};
  };
  // {"status": 503, "json": V | "text": T} refuses the lobby list from now on; without "status", no more.
  out.ops["refuse_list"] = [world](const Json& line) {
    if (!line.contains("status")) {
      world->refuse_list(std::nullopt);
    } else {
      const int status = line.value("status", 503);
      world->refuse_list(line.contains("json") ? FakeResponse::json(line["json"], status)
                                               : FakeResponse::text(status, text_of(line, "text"), "text/plain"));
    }
    return Json{{"ok", true}};
  };
  out.ops["inject"] = [world](const Json& line) {
    world->inject(line.value("lobby", uint64_t{0}), text_of(line, "kind"), line.value("user", Json()),
                  text_of(line, "text"));
    return Json{{"ok", true}};
  };
  out.ops["close"] = [world](const Json& line) {
    world->close(line.value("lobby", uint64_t{0}));
    return Json{{"ok", true}};
  };
  out.ops["forget"] = [world](const Json& line) {
    world->forget(line.value("lobby", uint64_t{0}));
    return Json{{"ok", true}};
  };
  out.ops["last"] = [world](const Json&) { return Json{{"ok", true}, {"id", world->last_lobby_id()}}; };
  out.ops["lobby"] = [world](const Json& line) {
    return Json{{"ok", true}, {"lobby", world->lobby(line.value("lobby", uint64_t{0}))}};
  };
  out.ops["events"] = [world](const Json& line) {
    return Json{{"ok", true}, {"events", world->events(line.value("lobby", uint64_t{0}))}};
  };
  out.ops["relay_port"] = [world](const Json& line) {
    world->set_relay_port(line.value("port", Json()));
    return Json{{"ok", true}};
  };
  out.ops["queue"] = [world](const Json& line) {
    return Json{{"ok", true}, {"entry", world->queue_entry(line.value("player", int64_t{0}))}};
  };
  out.ops["match"] = [world](const Json& line) {
    const uint64_t id = world->match_queue(line.value("first", int64_t{0}), line.value("second", int64_t{0}),
                                           text_of(line, "map", "Twin Rivers"));
    return Json{{"ok", true}, {"id", id}};
  };
  return out;
}

World map_vault_world(FakeServer& server, const Json& options) {
  auto vault = std::make_shared<FakeMapVault>(server, text_of(options, "token"));
  World out{vault, {}};
  out.ops["put"] = [vault](const Json& line) {
    vault->put(line.value("entry", Json::object()), bytes_of(line, "zip"));
    if (line.contains("preview") || line.contains("preview_file")) vault->put_preview(line["entry"].value("id", int64_t{0}), bytes_of(line, "preview"));
    return Json{{"ok", true}};
  };
  return out;
}

World replay_vault_world(FakeServer& server, const Json& options) {
  auto vault = std::make_shared<FakeReplayVault>(server, text_of(options, "token"));
  World out{vault, {}};
  out.ops["put"] = [vault](const Json& line) {
    vault->put(line.value("id", int64_t{0}), bytes_of(line, "bytes"));
    return Json{{"ok", true}};
  };
  return out;
}

using Maker = World (*)(FakeServer&, const Json&);
const std::map<std::string, Maker>& makers() {
  static const std::map<std::string, Maker> table{
      {"lobbies", lobbies_world},
      {"map-vault", map_vault_world},
      {"replay-vault", replay_vault_world},
      {"chat", chat_world},
      {"relay", relay_world},
  };
  return table;
}

}  // namespace

World make_world(const std::string& name, FakeServer& server, const Json& options) {
  auto it = makers().find(name);
  if (it == makers().end()) throw std::invalid_argument("no world named " + name);
  return it->second(server, options);
}

}  // namespace tarn::fakes::cli
