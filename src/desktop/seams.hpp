// Where the local-network features send their datagrams. The environment can
// point them elsewhere, so tests talk to fakes on 127.0.0.1 and nothing is
// broadcast or multicast. Read on every call; a malformed value is ignored.
//   TARN_LAN_PORT       decimal 1..65535, in place of the game's port 15000
//   TARN_LAN_BROADCAST  dotted IPv4, in place of 255.255.255.255
//   TARN_SSDP_ADDRESS   "IPv4:port", in place of 239.255.255.250:1900
#pragma once

#include <cstdint>

#include "core/ipv4.hpp"

namespace tarn::desktop {

uint16_t lan_query_port();
Ipv4 lan_broadcast_address();
Ipv4Endpoint ssdp_destination();
// True when the router search points at a loopback fake, whose router can
// only live on 127.x (never the case without the variable).
bool loopback_router_allowed();

}  // namespace tarn::desktop
