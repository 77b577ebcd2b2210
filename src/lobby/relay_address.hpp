// Where the relay is: the port the server's information names and the first
// IPv4 address of the server's host. Errors are the session's own clauses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/socket_address.hpp"

namespace tarn {

inline constexpr std::string_view kNoRelayPort = "the server names no relay port";
inline constexpr std::string_view kRelayNoIpv4 = "the relay has no IPv4 address";

// The "relay_port" of the server's information: an integer 1..65535. Port 0
// could receive no datagram and a larger one would be cut short, so both are
// no relay port at all, as are negative, fractional or non-numeric values.
std::optional<uint16_t> relay_port_of(const Json& info);

// The server's host (as the server client gives it) as the resolver takes
// it: a bracketed IPv6 address ("[::1]:8443") without its brackets and port;
// any other host unchanged.
std::string resolver_host(std::string_view host);

// The first IPv4 address of HOST with PORT. Failures: "the relay's address: {}"
// (the resolver's error) and "the relay has no IPv4 address".
Result<SocketAddress> resolve_relay(std::string_view host, uint16_t port);

}  // namespace tarn
