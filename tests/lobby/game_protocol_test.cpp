/*
 * Checks the wire form of game messages in both directions: writing is compared byte for byte, and
 * reading is fed from strings through a byte source that can deliver them in small pieces. A frame
 * is a length-prefixed command, an argument count and the arguments, each opening with a type
 * byte, with all numbers lowest byte first. The helpers build such frames by hand, so the limit
 * tests can feed the reader counts and lengths that the writer would not be asked for.
 */
#include "lobby/game_protocol.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarn {
namespace {

std::string u32le(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string text_arg(uint8_t type, const std::string& text) {
  return std::string(1, static_cast<char>(type)) + u32le(static_cast<uint32_t>(text.size())) + text;
}

// Reads from BYTES in pieces of at most PIECE bytes, as a socket may give them.
GameByteSource source_of(const std::string& bytes, size_t& at, size_t piece = 7) {
  // BYTES and AT are held by reference, so both must outlive the source. The minimum keeps AT from
  // passing the end, where the subtraction would wrap; once there, each call gives 0, which the
  // reader reports as "the stream ended".
  return [&bytes, &at, piece](char* out, size_t size) -> Result<size_t> {
    size_t n = std::min({size, piece, bytes.size() - at});
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return n;
  };
}

Result<GameMessage> read_all(const std::string& bytes) {
  size_t at = 0;
  return read_game_message(source_of(bytes, at, 1000));
}

TEST(GameProtocol, ExitIsTwelveBytes) {
  // The explicit length 12 is needed because the literal holds zero bytes; without it the string
  // would stop after the first \x04.
  EXPECT_EQ(write_game_message(new_game_message("Exit")),
            std::string("\x04\x00\x00\x00" "Exit" "\x00\x00\x00\x00", 12));
}

TEST(GameProtocol, NoticeWithOneTextArgument) {
  // 0x0E is 14, the length of "KestruneNotice". The literals are joined in pieces with their own
  // lengths so that the zero bytes survive.
  std::string expected = std::string("\x0E\x00\x00\x00", 4) + "KestruneNotice" + std::string("\x01\x00\x00\x00", 4) +
                         "\x01" + std::string("\x02\x00\x00\x00", 4) + "hi";
  EXPECT_EQ(write_game_message(new_game_message("KestruneNotice", {game_arg_string("hi")})), expected);
}

TEST(GameProtocol, IntegersTravelAsTheirLow32BitsAndReadBackSigned) {
  GameMessage message = new_game_message("CreateLobby", {game_arg_int(1), game_arg_int(0x1'0000'3E8A), game_arg_int(-1)});
  std::string frame = write_game_message(message);
  // The second argument starts at 24: 4 bytes of length, 11 of "CreateLobby", 4 of count and 5 for
  // the first integer. The fifth byte of 0x1'0000'3E8A is dropped, which leaves 0x3E8A, or 16010.
  EXPECT_EQ(frame.substr(24, 5), std::string("\x00\x8A\x3E\x00\x00", 5));
  auto read = read_all(frame);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(game_arg_text(*read, 1), "16010");
  EXPECT_EQ(game_arg_text(*read, 2), "-1");
  EXPECT_EQ(game_arg_text(*read, 3), "");  // past the end
}

TEST(GameProtocol, MessagesFollowEachOtherOnOneStream) {
  std::string stream = write_game_message(new_game_message("GameState", {game_arg_string("Idle")})) +
                       write_game_message(new_game_message("GameResult", {game_arg_int(1), game_arg_string("victory"),
                                                                          game_arg_string("Ann")}));
  // Both reads share AT, so the second starts where the first stopped. This fails if the reader
  // takes more bytes than its own message needs.
  size_t at = 0;
  auto source = source_of(stream, at, 3);
  auto first = read_game_message(source);
  auto second = read_game_message(source);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->command, "GameState");
  EXPECT_EQ(game_arg_text(*second, 2), "Ann");
  EXPECT_FALSE(read_game_message(source).ok());
}

struct LimitCase {
  const char* name;
  std::string frame;
  std::string error;  // empty: read
};

// COUNT is written as given and not checked against ARGS, so a case can announce more than it
// holds.
std::string frame_with_args(uint32_t count, const std::string& args) { return u32le(1) + "C" + u32le(count) + args; }

std::string many_ints(uint32_t count) {
  std::string args;
  for (uint32_t i = 0; i < count; ++i) args += std::string(1, '\0') + u32le(i);
  return frame_with_args(count, args);
}

TEST(GameProtocol, LimitsOnRead) {
  const std::string mib(1024 * 1024, 'x');
  std::string seventeen_mib_texts;
  for (int i = 0; i < 17; ++i) seventeen_mib_texts += text_arg(1, mib);
  // The cases sit in pairs on both sides of a limit. The 17 texts each keep within 1 MiB, so just
  // their sum can be refused. The cut at 14 leaves 9 bytes of head, the type and the text's
  // length, but none of its six letters.
  const LimitCase cases[] = {
      {"command of 256 bytes", u32le(256) + std::string(256, 'c') + u32le(0), ""},
      {"command of 257 bytes", u32le(257) + std::string(257, 'c') + u32le(0), "a string too long"},
      {"4096 arguments", many_ints(4096), ""},
      {"4097 arguments", many_ints(4097), "too many arguments"},
      {"text of 1 MiB", frame_with_args(1, text_arg(1, mib)), ""},
      {"text of 1 MiB and one byte", frame_with_args(1, text_arg(1, mib + "x")), "a string too long"},
      {"type 2 reads as text", frame_with_args(1, text_arg(2, "two")), ""},
      {"type 3 is refused", frame_with_args(1, text_arg(3, "three")), "an argument of no known type"},
      {"a whole message past 16 MiB", frame_with_args(17, seventeen_mib_texts), "a message too long"},
      {"a stream ending inside a text", frame_with_args(1, text_arg(1, "abcdef")).substr(0, 14), "the stream ended"},
      {"a length that lies", frame_with_args(1, std::string("\x01", 1) + u32le(1024 * 1024) + "short"),
       "the stream ended"},
  };
  for (const auto& c : cases) {
    auto read = read_all(c.frame);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
  auto typed = read_all(frame_with_args(1, text_arg(2, "two")));
  EXPECT_EQ(game_arg_text(*typed, 0), "two");
}

TEST(GameProtocol, InvalidUtf8ArrivesReplaced) {
  // The literal is split before "B" because the hex escape would otherwise swallow it as another
  // digit. \xC3 opens a two-byte sequence that "(" cannot continue, so one replacement character
  // stands for it and the "(" stays.
  auto read = read_all(u32le(3) + "A\xFF" "B" + u32le(1) + text_arg(1, "x\xC3("));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->command, "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(game_arg_text(*read, 0), "x\xEF\xBF\xBD(");
}

TEST(GameProtocol, TheStreamsOwnErrorPassesOn) {
  GameByteSource broken = [](char*, size_t) { return Result<size_t>::failure("Connection reset by peer"); };
  auto read = read_game_message(broken);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Connection reset by peer");
}

}  // namespace
}  // namespace tarn
