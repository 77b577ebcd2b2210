#include "core/socket_address.hpp"

#include <cstdio>

namespace tarn {

SocketAddress SocketAddress::v4(const Ipv4& address, uint16_t port) {
  SocketAddress out;
  out.family = Family::V4;
  for (size_t i = 0; i < 4; ++i) out.ip[i] = address[i];
  out.port = port;
  return out;
}

SocketAddress SocketAddress::v6(const std::array<uint8_t, 16>& address, uint16_t port, uint32_t flowinfo,
                                uint32_t scope_id) {
  SocketAddress out;
  out.family = Family::V6;
  out.ip = address;
  out.port = port;
  out.flowinfo = flowinfo;
  out.scope_id = scope_id;
  return out;
}

namespace {

bool is_v4_mapped(const std::array<uint8_t, 16>& ip) {
  for (size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

}  // namespace

bool SocketAddress::is_loopback() const {
  if (family == Family::V4) return ip[0] == 127;
  if (is_v4_mapped(ip)) return ip[12] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

std::string SocketAddress::text() const {
  if (family == Family::V4) return ipv4_text(ipv4()) + ":" + std::to_string(port);
  std::string out = "[";
  char group[8];
  for (size_t i = 0; i < 16; i += 2) {
    if (i > 0) out += ':';
    std::snprintf(group, sizeof group, "%x", (ip[i] << 8) | ip[i + 1]);
    out += group;
  }
  return out + "]:" + std::to_string(port);
}

}  // namespace tarn
