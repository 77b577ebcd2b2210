// What the Linux socket files share: address conversion and error texts.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "core/ipv4.hpp"
#include "core/socket_address.hpp"
#include "core/text.hpp"
#include "platform/linux/errno_text.hpp"

namespace tarn::platform::linux_sockets {

inline sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(endpoint.port);
  uint32_t ip = (uint32_t{endpoint.address[0]} << 24) | (uint32_t{endpoint.address[1]} << 16) |
                (uint32_t{endpoint.address[2]} << 8) | uint32_t{endpoint.address[3]};
  out.sin_addr.s_addr = htonl(ip);
  return out;
}

inline Ipv4Endpoint from_sockaddr(const sockaddr_in& in) {
  uint32_t ip = ntohl(in.sin_addr.s_addr);
  return Ipv4Endpoint{{static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16), static_cast<uint8_t>(ip >> 8),
                       static_cast<uint8_t>(ip)},
                      ntohs(in.sin_port)};
}

// A socket address of either family in the system's form.
struct AnySockaddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline AnySockaddr to_any_sockaddr(const SocketAddress& address) {
  AnySockaddr out;
  if (address.is_v4()) {
    sockaddr_in v4 = to_sockaddr(Ipv4Endpoint{address.ipv4(), address.port});
    std::memcpy(&out.storage, &v4, sizeof v4);
    out.length = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(address.port);
    v6.sin6_flowinfo = htonl(address.flowinfo);
    v6.sin6_scope_id = address.scope_id;
    std::memcpy(&v6.sin6_addr, address.ip.data(), 16);
    std::memcpy(&out.storage, &v6, sizeof v6);
    out.length = sizeof v6;
  }
  return out;
}

inline std::optional<SocketAddress> from_any_sockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &storage, sizeof v4);
    Ipv4Endpoint endpoint = from_sockaddr(v4);
    return SocketAddress::v4(endpoint.address, endpoint.port);
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &storage, sizeof v6);
    std::array<uint8_t, 16> ip{};
    std::memcpy(ip.data(), &v6.sin6_addr, 16);
    return SocketAddress::v6(ip, ntohs(v6.sin6_port), ntohl(v6.sin6_flowinfo), v6.sin6_scope_id);
  }
  return std::nullopt;
}

inline std::string last_error_text() { return errno_text(errno); }

}  // namespace tarn::platform::linux_sockets
