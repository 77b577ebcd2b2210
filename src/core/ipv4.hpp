// IPv4 addresses as text: the strict dotted-decimal form, and the address
// ranges the local-network features look at. Pure; no name is ever resolved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

using Ipv4 = std::array<uint8_t, 4>;

// Four decimal numbers 0..255 joined by "."; no sign, no blank, and no
// leading zero (a lone "0" is fine), so each address has one spelling.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string ipv4_text(const Ipv4& address);

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool ipv4_is_private(const Ipv4& address);
bool ipv4_is_link_local(const Ipv4& address);  // 169.254.0.0/16
bool ipv4_is_shared(const Ipv4& address);      // 100.64.0.0/10
bool ipv4_is_loopback(const Ipv4& address);    // 127.0.0.0/8

// "IPv4:port" with a decimal port 0..65535.
struct Ipv4Endpoint {
  Ipv4 address{};
  uint16_t port = 0;
};
std::optional<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text);
std::optional<uint16_t> parse_port(std::string_view text);  // decimal 0..65535

}  // namespace tarn
