// The stateful worlds the fake server program can switch on, by name, and
// the script operations each adds ("lobbies.inject" and the like).
//
// A new world: a file of its own with a maker function, and one row in the
// table of worlds.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "fakes/fake_server.hpp"

namespace tarn::fakes::cli {

// One script operation of a world: takes the line, gives the answer line.
using WorldOp = std::function<Json(const Json& line)>;

struct World {
  std::shared_ptr<void> state;         // keeps the world alive with the server
  std::map<std::string, WorldOp> ops;  // by name without the world's prefix
};

// The whole of a file named in a script line (fixtures the test wrote);
// throws std::runtime_error when it cannot be read.
std::string read_whole(const std::string& path);

// The worlds kept in files of their own.
World chat_world(FakeServer& server, const Json& options);
World relay_world(FakeServer& server, const Json& options);

// Makes the world NAME on SERVER with the options of its "world" line;
// throws std::invalid_argument for an unknown name.
World make_world(const std::string& name, FakeServer& server, const Json& options);

}  // namespace tarn::fakes::cli
