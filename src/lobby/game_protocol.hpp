// The lobby protocol's messages between the launcher and the game: a command
// name and a list of integer or text arguments, framed with little-endian
// lengths and no magic, version or overall length.
//
//   u32 command length n, n bytes of command, u32 argument count k, then k of:
//     type 0, u32 value                  integer
//     type 1 (or 2 on read), u32 m, m bytes   text
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace tarn {

// One argument: an integer travels as its low 32 bits and reads back unsigned.
using GameArg = std::variant<uint32_t, std::string>;

struct GameMessage {
  std::string command;
  std::vector<GameArg> args;
  friend bool operator==(const GameMessage&, const GameMessage&) = default;
};

// Limits on read; nothing is limited on write.
inline constexpr size_t kGameCommandMax = 256;
inline constexpr size_t kGameArgCountMax = 4096;
inline constexpr size_t kGameTextMax = 1024 * 1024;
// A whole incoming message (every length, type byte and item counted): 4096
// texts of 1 MiB would otherwise make one message 4 GiB.
inline constexpr size_t kGameMessageMax = 16 * 1024 * 1024;

// The reader's errors (besides the stream's own).
inline constexpr std::string_view kGameStringTooLong = "a string too long";
inline constexpr std::string_view kGameTooManyArgs = "too many arguments";
inline constexpr std::string_view kGameUnknownArgType = "an argument of no known type";
inline constexpr std::string_view kGameMessageTooLong = "a message too long";
inline constexpr std::string_view kGameStreamEnded = "the stream ended";

GameMessage new_game_message(std::string command, std::vector<GameArg> args = {});
GameArg game_arg_string(std::string_view text);
// The low 32 bits of VALUE (ports, counts and player ids travel this way).
GameArg game_arg_int(int64_t value);

// The message's frame as one byte string: integers as type 0, texts as type 1.
std::string write_game_message(const GameMessage& message);

// Argument INDEX as text: a text unchanged, an integer in its signed 32-bit
// decimal form (all bits set read "-1"); the empty text past the end.
std::string game_arg_text(const GameMessage& message, size_t index);

// Where the reader takes its bytes from: reads at most SIZE bytes into BUFFER
// and gives how many (0 at the end of the stream), or the stream's error.
using GameByteSource = std::function<Result<size_t>(char* buffer, size_t size)>;

// Reads one whole message. Each item is read in pieces into a growing buffer,
// so a declared length never allocates more than the bytes that came. A stream
// that ends inside a message fails ("the stream ended"); what was read of it
// is dropped and there is no resynchronisation.
Result<GameMessage> read_game_message(const GameByteSource& source);

}  // namespace tarn
