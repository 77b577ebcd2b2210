/*
 * Works out the relay's socket address from the server's information and host name, refusing
 * unusable values instead of adjusting them.
 */
#include "lobby/relay_address.hpp"

#include <string>

#include "platform/name_resolution.hpp"

namespace tarn {

std::optional<uint16_t> relay_port_of(const Json& info) {
  if (!info.is_object()) return std::nullopt;
  auto found = info.find("relay_port");
  if (found == info.end() || !found->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such, since one above the int64_t range could turn negative if
  // read as signed. The range test precedes the cast: 70000 is refused, not cut to 4464.
  if (found->is_number_unsigned()) {
    uint64_t port = found->get<uint64_t>();
    if (port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
    return std::nullopt;
  }
  int64_t port = found->get<int64_t>();
  if (port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
  return std::nullopt;
}

std::string resolver_host(std::string_view host) {
  if (!host.starts_with('[')) return std::string(host);
  size_t close = host.find(']');
  // For "[::1]:8443" the bracket is at 4, so three characters from 1 give "::1". Without a closing
  // bracket, everything after the first is kept.
  return std::string(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

Result<SocketAddress> resolve_relay(std::string_view host, uint16_t port) {
  auto addresses = platform::resolve_host(host, port);
  if (!addresses) return Result<SocketAddress>::failure("the relay's address: " + addresses.error());
  for (const auto& address : addresses.value()) {
    if (address.is_v4()) return address;
  }
  return Result<SocketAddress>::failure(std::string(kRelayNoIpv4));
}

}  // namespace tarn
