// A UDP or TCP socket address of either family, as the relay link and the
// game's link compare them: same family, address and port, and for IPv6 the
// same flow information and scope too. Pure; the platform layer converts it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/ipv4.hpp"

namespace tarn {

struct SocketAddress {
  enum class Family : uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  uint16_t port = 0;
  uint32_t flowinfo = 0;  // IPv6 only
  uint32_t scope_id = 0;  // IPv6 only

  static SocketAddress v4(const Ipv4& address, uint16_t port);
  static SocketAddress v6(const std::array<uint8_t, 16>& address, uint16_t port, uint32_t flowinfo = 0,
                          uint32_t scope_id = 0);
  static SocketAddress loopback_v4(uint16_t port) { return v4({127, 0, 0, 1}, port); }

  bool is_v4() const { return family == Family::V4; }
  Ipv4 ipv4() const { return {ip[0], ip[1], ip[2], ip[3]}; }
  // IPv4 127.0.0.0/8 or the IPv6 address ::1 (a v4-mapped 127.x counts as well).
  bool is_loopback() const;
  // "1.2.3.4:5" or "[::1]:5".
  std::string text() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace tarn
