/*
 * Chooses where local-network datagrams go: a well-formed environment variable wins, otherwise the
 * built-in destination stands.
 */
#include "desktop/seams.hpp"

#include <optional>
#include <string>

#include "platform/env.hpp"

namespace tarn::desktop {

namespace {

std::optional<std::string> variable(const char* name) { return platform::env_raw(name); }

}  // namespace

uint16_t lan_query_port() {
  if (auto text = variable("TARN_LAN_PORT")) {
    // Zero is turned away as well, since nothing can be sent to port 0.
    if (auto port = parse_port(*text); port && *port != 0) return *port;
  }
  return 15000;
}

Ipv4 lan_broadcast_address() {
  if (auto text = variable("TARN_LAN_BROADCAST")) {
    if (auto address = parse_ipv4(*text)) return *address;
  }
  return {255, 255, 255, 255};
}

Ipv4Endpoint ssdp_destination() {
  if (auto text = variable("TARN_SSDP_ADDRESS")) {
    if (auto endpoint = parse_ipv4_endpoint(*text)) return *endpoint;
  }
  return {{239, 255, 255, 250}, 1900};
}

// Derived from the search destination, so the one variable moves the search and admits the
// loopback router together.
bool loopback_router_allowed() { return ipv4_is_loopback(ssdp_destination().address); }

}  // namespace tarn::desktop
