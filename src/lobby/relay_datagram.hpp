// The relay's datagrams: "Q7", a type byte, then the type's own bytes
// (numbers little-endian). Types 5 and 6 are the network test's probe and
// the relay's echo of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

inline constexpr std::string_view kRelayMagic = "Q7";
inline constexpr uint8_t kRelayProbe = 5;
inline constexpr uint8_t kRelayEcho = 6;
// Magic, type and an unsigned 64-bit sequence number.
inline constexpr size_t kProbeSize = 11;

// The probe with SEQUENCE (the probe's index, counted from 0).
inline std::string relay_probe(uint64_t sequence) {
  std::string bytes(kRelayMagic);
  bytes.push_back(static_cast<char>(kRelayProbe));
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((sequence >> (8 * i)) & 0xff));
  return bytes;
}

// The sequence number of an echo: exactly 11 bytes, "Q7", type 6; none for
// anything else.
inline std::optional<uint64_t> read_probe_echo(std::string_view datagram) {
  if (datagram.size() != kProbeSize || datagram.substr(0, 2) != kRelayMagic ||
      static_cast<uint8_t>(datagram[2]) != kRelayEcho) {
    return std::nullopt;
  }
  uint64_t sequence = 0;
  for (int i = 7; i >= 0; --i) sequence = (sequence << 8) | static_cast<uint8_t>(datagram[3 + static_cast<size_t>(i)]);
  return sequence;
}

}  // namespace tarn
