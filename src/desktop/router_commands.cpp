// internet_info and internet_port, over one process-wide cache of the router found.
#include <mutex>

#include "core/ipv4.hpp"
#include "desktop/commands.hpp"
#include "desktop/net_facts.hpp"
#include "desktop/router.hpp"
#include "desktop/upnp.hpp"

namespace tarn::desktop {

namespace {

// Never destroyed: a command may still run while the process ends.
struct GatewayCache {
  // Guards the gateway below and also makes searches wait for each other.
  std::mutex mutex;
  // Empty until the first successful search; after that it is only replaced by a newer find.
  std::optional<Gateway> gateway;
};
GatewayCache& gateway_cache() {
  // The static pointer is initialised once even when two threads arrive together, and the object
  // behind it has no destructor run at exit.
  static GatewayCache* instance = new GatewayCache();
  return *instance;
}

constexpr std::chrono::milliseconds kSearchLimit{3000};
constexpr std::string_view kProtocol = "UDP";

}  // namespace

Result<Gateway> cached_gateway(bool force) {
  auto& cache = gateway_cache();
  // Held across the search, so two commands never search at once; a fault
  // releases it with the cache as it was.
  std::lock_guard lock(cache.mutex);
  if (force || !cache.gateway) {
    auto found = upnp_discover(kSearchLimit);
    if (!found) return found;
    cache.gateway = std::move(found).value();
  }
  // Returns a copy made while the lock is held, so callers can talk to the router without blocking
  // other commands.
  return *cache.gateway;
}

bool external_reachable(const std::string& address) {
  auto ip = parse_ipv4(address);
  if (!ip) return true;
  return !(ipv4_is_private(*ip) || ipv4_is_shared(*ip));
}

}  // namespace tarn::desktop

namespace tarn::commands {

using namespace desktop;

Json internet_info(const CommandCall&) {
  // Forces a search so that the answer describes the router present now. A find also renews the
  // cache that internet_port works from.
  auto gateway = cached_gateway(true);
  if (!gateway) {
    // Without a gateway there is no connection to read this PC's address from, so it is looked up
    // separately.
    auto local = local_ipv4();
    return Json{{"upnp", false}, {"error", gateway.error()}, {"local", local ? Json(*local) : Json(nullptr)},
                {"port", kGamePort}};
  }
  // A failure here doesn't fail the command: its text goes into "externalError", "external" is
  // null and "reachable" is false.
  auto external = upnp_external_ip(*gateway);
  // False also when the router refuses or doesn't answer, not just when the port is closed.
  bool open = upnp_get_mapping(*gateway, kGamePort, kProtocol);
  return Json{{"upnp", true},
              {"router", gateway->friendly_name},
              {"external", external ? Json(*external) : Json(nullptr)},
              {"externalError", external ? Json(nullptr) : Json(external.error())},
              {"reachable", external && external_reachable(*external)},
              {"open", open},
              {"local", gateway->local_address},
              {"port", kGamePort}};
}

Json internet_port(const CommandCall& call) {
  bool open = call.args.boolean("open");
  // Uses the cached router if there is one; otherwise this call searches first and can take
  // seconds.
  auto gateway = cached_gateway(false);
  if (!gateway) return error_answer(gateway.error());
  Status changed = open ? upnp_add_port_mapping(*gateway, kGamePort, kProtocol)
                        : upnp_delete_port_mapping(*gateway, kGamePort, kProtocol);
  if (!changed)
    return error_answer(std::string(open ? "Couldn't open" : "Couldn't close") + " port " + std::to_string(kGamePort) +
                        ": " + changed.error());
  return command_answer(Outcome::success(Json{{"open", open}, {"local", gateway->local_address}, {"port", kGamePort}}));
}

}  // namespace tarn::commands
