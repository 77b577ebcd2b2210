// The LAN map sharing commands: map_share switches this launcher's map
// server on and off; map_fetch copies one map from another launcher.
#include <memory>
#include <mutex>

#include "catalog/map_scan.hpp"
#include "core/answer.hpp"
#include "game/game_folders.hpp"
#include "replay/commands.hpp"
#include "replay/map_share.hpp"

namespace tarn {
namespace {

// The process-wide server; map_share holds the lock for its whole run, so
// switching on and off is serialised.
struct ShareServerState {
  std::mutex mutex;
  std::unique_ptr<MapShareServer> server;
};

ShareServerState& share_state() {
  static ShareServerState state;
  return state;
}

Json sharing_on(uint16_t port) { return Json{{"ok", true}, {"on", true}, {"port", port}}; }

}  // namespace

namespace commands {

Json map_share(const CommandCall& call) {
  ShareServerState& state = share_state();
  std::lock_guard hold(state.mutex);
  if (!call.args.boolean("on")) {
    // Stopped and closed before the answer: sharing can be switched on again at once.
    if (state.server) state.server->stop();
    state.server.reset();
    return Json{{"ok", true}, {"on", false}};
  }
  if (state.server) return sharing_on(state.server->port());
  auto maps = user_maps_folder();
  if (!maps) return error_answer_str(kNoDocuments);
  auto started = MapShareServer::start({{0, 0, 0, 0}, map_share_port()}, *maps);
  if (!started) return error_answer("Your maps couldn't be shared: " + started.error());
  state.server = std::move(started).value();
  return sharing_on(state.server->port());
}

Json map_fetch(const CommandCall& call) {
  std::string address = call.args.text("address");
  auto host = parse_ipv4(std::string_view(address).substr(0, address.find(':')));
  if (!host) return error_answer("Not an address on this network: " + address);
  auto maps = user_maps_folder();
  if (!maps) return error_answer_str(kNoDocuments);
  auto fetched = fetch_map(*host, map_share_port(), call.args.text("folder"), *maps);
  if (!fetched) {
    return error_answer("The map couldn't be fetched: " + fetched.error() +
                        ". The host shares its maps from its Multiplayer page.");
  }
  Json catalog = nullptr;
  if (call.app.project) {
    auto rebuilt = catalog::rebuild_map_catalog(*call.app.project, &call.app);
    catalog = rebuilt ? rebuilt.value() : rebuilt.error();
  }
  return Json{{"ok", true}, {"files", fetched->files}, {"bytes", fetched->bytes}, {"catalog", catalog}};
}

}  // namespace commands
}  // namespace tarn
