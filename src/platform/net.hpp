// Name resolution for the programs' UDP peers (the relay), beside the UDP
// socket of udp_socket.hpp. Callers that must be tested without the system's
// resolver take a HostResolver and are handed resolve_host in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ipv4.hpp"
#include "core/result.hpp"
#include "platform/udp_socket.hpp"

namespace tarn::platform {

// One address a host name resolved to, with the port it was asked with.
struct ResolvedAddress {
  std::optional<Ipv4Endpoint> ipv4;  // set for an IPv4 address, absent for IPv6
  std::string text;                  // the address as the system writes it
};

// The addresses of HOST for datagrams to PORT, in the system's order.
// Failure: the system's error text.
Result<std::vector<ResolvedAddress>> resolve_host(const std::string& host, uint16_t port);

using HostResolver = std::function<Result<std::vector<ResolvedAddress>>(const std::string& host, uint16_t port)>;

// The first IPv4 address of a resolution, if there is one.
inline std::optional<Ipv4Endpoint> first_ipv4(const std::vector<ResolvedAddress>& addresses) {
  for (const auto& address : addresses) {
    if (address.ipv4) return address.ipv4;
  }
  return std::nullopt;
}

}  // namespace tarn::platform
