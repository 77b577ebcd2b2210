// Facts about this PC's place on the local network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::desktop {

// The game's port for LAN games, which the router commands map too.
inline constexpr int kGamePort = 16010;

// This PC's IPv4 address on the route out, found without sending anything;
// nothing when there is none (or only a loopback or unspecified one).
std::optional<std::string> local_ipv4();

// "Public", "Private" or "DomainAuthenticated" from the system's query output:
// decoded leniently, trimmed of white space, matched exactly; else nothing.
std::optional<std::string> network_category_of_output(std::string_view output);

// The connected network's category, or nothing when it cannot be told.
std::optional<std::string> network_category();

}  // namespace tarn::desktop
