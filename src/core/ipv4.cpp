#include "core/ipv4.hpp"

namespace tarn {

namespace {

std::optional<uint32_t> parse_decimal(std::string_view text, size_t max_digits, uint32_t max) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  Ipv4 out{};
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = text.find('.');
    bool last = i == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    std::string_view part = last ? text : text.substr(0, dot);
    auto value = parse_decimal(part, 3, 255);
    if (!value) return std::nullopt;
    out[i] = static_cast<uint8_t>(*value);
    if (!last) text.remove_prefix(dot + 1);
  }
  return out;
}

std::string ipv4_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

bool ipv4_is_private(const Ipv4& a) {
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}
bool ipv4_is_link_local(const Ipv4& a) { return a[0] == 169 && a[1] == 254; }
bool ipv4_is_shared(const Ipv4& a) { return a[0] == 100 && (a[1] & 0xC0) == 64; }
bool ipv4_is_loopback(const Ipv4& a) { return a[0] == 127; }

std::optional<uint16_t> parse_port(std::string_view text) {
  // Leading zeros are tolerated in a port ("080" is 80), as number readers do.
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::optional<Ipv4Endpoint> parse_ipv4_endpoint(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_ipv4(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!address || !port) return std::nullopt;
  return Ipv4Endpoint{*address, *port};
}

}  // namespace tarn
