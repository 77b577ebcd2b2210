// Launchers in a lobby world: a project with an engine that plays online
// games, a sign-in the fake server knows, and the launcher's own online
// state; command bodies called the way the dispatcher calls them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/command.hpp"
#include "fakes/fake_lobbies.hpp"
#include "fakes/fake_server.hpp"
#include "launch/launch_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn::testing {

// A ticket of 16 bytes as the server writes it.
inline constexpr const char* kTicket = "00112233445566778899aabbccddeeff";

class LobbyLauncher {
 public:
  LobbyLauncher(fakes::FakeServer& server, fakes::FakeLobbies& world, const std::string& name, int64_t id,
                const std::string& build = "ui-36")
      : project_(tmp_.make_project("project")), token_("token-" + name) {
    fakes::point_project_at(project_, server);
    fakes::write_account(project_, name, token_, id);
    world.add_account(token_, id, name);
    set_build(build);
    tmp_.write("project/launcher/engines/k.json",
               engine_manifest("k", "Kestrune", "online", Json::object()).dump(2));
  }
  // The launcher's lobby threads end with it, as they do at the program's end.
  ~LobbyLauncher() { online.end_threads(); }
  LobbyLauncher(const LobbyLauncher&) = delete;
  LobbyLauncher& operator=(const LobbyLauncher&) = delete;

  const std::filesystem::path& project() const { return project_; }
  const std::string& token() const { return token_; }
  const TempDir& tmp() const { return tmp_; }
  Online online;

  void set_build(const std::string& build) const {
    tmp_.write("project/releases/play/VERSION.json", Json{{"build", build}}.dump());
  }

  Json call(CommandBody body, const Json& args = Json::object()) const {
    return call_command(body, project_, args, online);
  }

 private:
  TempDir tmp_;
  std::filesystem::path project_;
  std::string token_;
};

// The fake server with its lobby world. On the way out it waits until every
// lobby events and statistics thread of this process has ended, so no thread
// of one test talks to the next test's server.
struct LobbyWorld {
  fakes::FakeServer server;
  fakes::FakeLobbies lobbies{server};
  LobbyWorld() { lobbies.set_poll_cap(std::chrono::milliseconds(200)); }
  ~LobbyWorld() {
    EXPECT_TRUE(wait_until([] { return threads_named("tarn-online-lob") == 0 && threads_named("tarn-lobby-sta") == 0; }));
  }
  // How many requests of METHOD reached PATH.
  size_t requests(const std::string& method, const std::string& path) const {
    size_t n = 0;
    for (const auto& r : server.requests_to(path)) n += r.method == method ? 1 : 0;
    return n;
  }
};

// The host's config as the page sends it.
inline Json host_config(const std::string& map = "Twin Rivers") {
  return Json{{"name", "Evening"}, {"map", map}, {"engine", "k"}, {"fullscreen", false}, {"size", "1280x720"}};
}

}  // namespace tarn::testing
