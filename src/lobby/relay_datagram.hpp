// The relay's datagrams. Every one begins with the magic "Q7" (0x51 0x37) and
// a type byte; numbers are little-endian.
//
//   type 1 hello        launcher -> relay  ticket (16)                      19 bytes
//   type 2 answered     relay -> launcher  (nothing read)                   >= 3 bytes
//   type 3 to a player  launcher -> relay  ticket (16), u32 id, payload     23 + payload
//   type 4 from player  relay -> launcher  u32 id, payload                  >= 7 bytes
//   type 5 probe        launcher -> relay  u64 sequence                     11 bytes
//   type 6 echo         relay -> launcher  the probe's u64 sequence         11 bytes
//
// Header-only so that the fake relay and the fuzz targets share it without
// linking the lobby library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::relay {

inline constexpr char kMagic[2] = {0x51, 0x37};  // "Q7"

enum class DatagramType : uint8_t {
  Hello = 1,
  Answered = 2,
  ToPlayer = 3,
  FromPlayer = 4,
  Probe = 5,
  Echo = 6,
};

using Ticket = std::array<uint8_t, 16>;

inline constexpr size_t kHeaderSize = 3;           // magic and type
inline constexpr size_t kHelloSize = 19;           // header, ticket
inline constexpr size_t kToPlayerHeaderSize = 23;  // header, ticket, u32 id
inline constexpr size_t kFromPlayerHeaderSize = 7; // header, u32 id
inline constexpr size_t kProbeSize = 11;           // header, u64 sequence
// Every reader of the link takes one datagram into a buffer of this size; a
// longer one is dropped whole.
inline constexpr size_t kDatagramBufferSize = 2048;

namespace detail {

inline std::string header(DatagramType type) {
  return std::string{kMagic[0], kMagic[1], static_cast<char>(type)};
}

inline void append_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void append_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint32_t read_u32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

inline uint64_t read_u64(std::string_view bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

inline Ticket read_ticket(std::string_view bytes, size_t at) {
  Ticket ticket{};
  for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(bytes[at + i]);
  return ticket;
}

inline void append_ticket(std::string& out, const Ticket& ticket) {
  out.append(reinterpret_cast<const char*>(ticket.data()), ticket.size());
}

}  // namespace detail

inline std::string encode_hello(const Ticket& ticket) {
  std::string out = detail::header(DatagramType::Hello);
  detail::append_ticket(out, ticket);
  return out;
}

inline std::string encode_answered() { return detail::header(DatagramType::Answered); }

// Player ids travel as their low 32 bits.
inline std::string encode_to_player(const Ticket& ticket, uint64_t player_id, std::string_view payload) {
  std::string out = detail::header(DatagramType::ToPlayer);
  out.reserve(kToPlayerHeaderSize + payload.size());
  detail::append_ticket(out, ticket);
  detail::append_u32(out, static_cast<uint32_t>(player_id));
  out.append(payload);
  return out;
}

inline std::string encode_from_player(uint64_t player_id, std::string_view payload) {
  std::string out = detail::header(DatagramType::FromPlayer);
  out.reserve(kFromPlayerHeaderSize + payload.size());
  detail::append_u32(out, static_cast<uint32_t>(player_id));
  out.append(payload);
  return out;
}

inline std::string encode_probe(uint64_t sequence) {
  std::string out = detail::header(DatagramType::Probe);
  detail::append_u64(out, sequence);
  return out;
}

inline std::string encode_echo(uint64_t sequence) {
  std::string out = detail::header(DatagramType::Echo);
  detail::append_u64(out, sequence);
  return out;
}

// One datagram as its reader sees it. PAYLOAD points into the bytes given to
// classify_datagram; it is empty for the types that carry none.
struct Datagram {
  DatagramType type = DatagramType::Hello;
  Ticket ticket{};           // Hello, ToPlayer
  uint32_t player_id = 0;    // ToPlayer, FromPlayer
  uint64_t sequence = 0;     // Probe, Echo
  std::string_view payload;  // ToPlayer, FromPlayer
};

// The datagram's meaning, or nullopt when it is not one: too short for its
// type, another magic, an unknown type, or a probe or echo that is not
// exactly 11 bytes. Trailing bytes after a hello are ignored; an answer needs
// nothing after its type.
inline std::optional<Datagram> classify_datagram(std::string_view bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] != kMagic[0] || bytes[1] != kMagic[1]) return std::nullopt;
  Datagram out;
  switch (static_cast<uint8_t>(bytes[2])) {
    case 1:
      if (bytes.size() < kHelloSize) return std::nullopt;
      out.type = DatagramType::Hello;
      out.ticket = detail::read_ticket(bytes, kHeaderSize);
      return out;
    case 2:
      out.type = DatagramType::Answered;
      return out;
    case 3:
      if (bytes.size() < kToPlayerHeaderSize) return std::nullopt;
      out.type = DatagramType::ToPlayer;
      out.ticket = detail::read_ticket(bytes, kHeaderSize);
      out.player_id = detail::read_u32(bytes, kHeaderSize + 16);
      out.payload = bytes.substr(kToPlayerHeaderSize);
      return out;
    case 4:
      if (bytes.size() < kFromPlayerHeaderSize) return std::nullopt;
      out.type = DatagramType::FromPlayer;
      out.player_id = detail::read_u32(bytes, kHeaderSize);
      out.payload = bytes.substr(kFromPlayerHeaderSize);
      return out;
    case 5:
    case 6:
      if (bytes.size() != kProbeSize) return std::nullopt;
      out.type = bytes[2] == 5 ? DatagramType::Probe : DatagramType::Echo;
      out.sequence = detail::read_u64(bytes, kHeaderSize);
      return out;
    default:
      return std::nullopt;
  }
}

}  // namespace tarn::relay
