// What the Linux socket files share: address conversion and error texts.
#pragma once

#include <netinet/in.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/ipv4.hpp"
#include "core/text.hpp"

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

inline std::string errno_text(int error) { return os_error_text(std::error_code(error, std::system_category())); }
inline std::string last_error_text() { return errno_text(errno); }

}  // namespace tarn::platform::linux_sockets
