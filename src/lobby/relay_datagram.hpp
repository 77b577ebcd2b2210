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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/le_bytes.hpp"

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
inline constexpr size_t kTicketSize = std::tuple_size_v<Ticket>;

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

inline std::optional<Ticket> read_ticket(const LeBytes& bytes, size_t at) {
  auto piece = bytes.sub(at, kTicketSize);
  if (!piece) return std::nullopt;
  Ticket ticket{};
  std::copy(piece->data(), piece->data() + piece->size(), ticket.begin());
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
  const LeBytes in(bytes);
  const auto type = in.u8(2);
  if (!type || !in.holds(0, std::string_view(kMagic, sizeof kMagic))) return std::nullopt;
  Datagram out;
  switch (*type) {
    case 1: {
      auto ticket = detail::read_ticket(in, kHeaderSize);
      if (!ticket) return std::nullopt;
      out.type = DatagramType::Hello;
      out.ticket = *ticket;
      return out;
    }
    case 2:
      out.type = DatagramType::Answered;
      return out;
    case 3: {
      auto ticket = detail::read_ticket(in, kHeaderSize);
      auto id = in.u32(kHeaderSize + kTicketSize);
      auto payload = in.from(kToPlayerHeaderSize);
      if (!ticket || !id || !payload) return std::nullopt;
      out.type = DatagramType::ToPlayer;
      out.ticket = *ticket;
      out.player_id = *id;
      out.payload = payload->view();
      return out;
    }
    case 4: {
      auto id = in.u32(kHeaderSize);
      auto payload = in.from(kFromPlayerHeaderSize);
      if (!id || !payload) return std::nullopt;
      out.type = DatagramType::FromPlayer;
      out.player_id = *id;
      out.payload = payload->view();
      return out;
    }
    case 5:
    case 6: {
      auto sequence = in.u64(kHeaderSize);
      if (in.size() != kProbeSize || !sequence) return std::nullopt;
      out.type = *type == 5 ? DatagramType::Probe : DatagramType::Echo;
      out.sequence = *sequence;
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace tarn::relay
