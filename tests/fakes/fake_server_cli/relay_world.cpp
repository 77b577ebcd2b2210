// The "relay" world of the fake server program: the server's UDP relay of
// FakeRelay on 127.0.0.1, which answers a launcher's hellos and echoes the
// network test's probes. The lobby world's server information names it:
//   {"op": "world", "name": "relay"}
//   {"op": "relay.port"}                        {"ok": true, "port": N}
//   {"op": "lobbies.relay_port", "port": N}     GET /api/v1/info answers it
#include "fakes/fake_relay.hpp"
#include "worlds.hpp"

namespace tarn::fakes::cli {

World relay_world(FakeServer&, const Json&) {
  auto relay = std::make_shared<testing::FakeRelay>();
  World out{relay, {}};
  out.ops["port"] = [relay](const Json&) { return Json{{"ok", true}, {"port", relay->port()}}; };
  return out;
}

}  // namespace tarn::fakes::cli
