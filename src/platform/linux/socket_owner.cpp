#include "platform/socket_owner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/owned_fd.hpp"

namespace tarn::platform {
namespace {

std::optional<uint32_t> parse_hex_u32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): the kernel prints
// each 32-bit word of the address as it lies in memory, so copying the parsed
// word back gives the address's bytes in network order.
std::optional<SocketAddress> parse_table_address(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view ip_hex = text.substr(0, colon);
  auto port = parse_hex_u32(text.substr(colon + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  if (ip_hex.size() != 8 && ip_hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> ip{};
  for (size_t word = 0; word * 8 < ip_hex.size(); ++word) {
    auto value = parse_hex_u32(ip_hex.substr(word * 8, 8));
    if (!value) return std::nullopt;
    std::memcpy(ip.data() + word * 4, &*value, 4);
  }
  if (ip_hex.size() == 8) return SocketAddress::v4({ip[0], ip[1], ip[2], ip[3]}, static_cast<uint16_t>(*port));
  return SocketAddress::v6(ip, static_cast<uint16_t>(*port));
}

// Address and port alike; an IPv4 address also in its v4-mapped IPv6 form.
bool same_endpoint(const SocketAddress& table, const SocketAddress& wanted) {
  if (table.port != wanted.port) return false;
  if (table.is_v4() == wanted.is_v4()) return table.ip == wanted.ip;
  const SocketAddress& v6 = table.is_v4() ? wanted : table;
  const SocketAddress& v4 = table.is_v4() ? table : wanted;
  static const uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(v6.ip.data(), mapped_prefix, 12) == 0 && std::memcmp(v6.ip.data() + 12, v4.ip.data(), 4) == 0;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size() && fields.size() < 8) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A /proc table: its size reads as 0, so it is read until its end, up to CAP.
std::optional<std::string> read_proc_text(const char* path, size_t cap) {
  OwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<size_t>(n) > cap) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

std::optional<uint32_t> find_tcp_socket_owner(std::string_view table, const SocketAddress& local,
                                              const SocketAddress& remote) {
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // sl, local_address, rem_address, st, tx:rx queue, tr:when, retrnsmt, uid
    auto fields = fields_of(line);
    if (fields.size() < 8) continue;
    auto own = parse_table_address(fields[1]);
    auto peer = parse_table_address(fields[2]);
    if (!own || !peer || !same_endpoint(*own, local) || !same_endpoint(*peer, remote)) continue;
    return parse_decimal_u32(fields[7]);
  }
  return std::nullopt;
}

std::optional<uint32_t> tcp_socket_owner(const SocketAddress& local, const SocketAddress& remote) {
  // The tables grow with the machine's connections; a generous cap keeps the read bounded.
  constexpr size_t kTableCap = 64 * 1024 * 1024;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (path == std::string_view("/proc/net/tcp") && !local.is_v4()) continue;
    auto table = read_proc_text(path, kTableCap);
    if (!table) continue;
    if (auto uid = find_tcp_socket_owner(*table, local, remote)) return uid;
  }
  return std::nullopt;
}

uint32_t own_uid() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace tarn::platform
