#include "lobby/game_protocol.hpp"

#include <algorithm>

#include "core/le_bytes.hpp"
#include "core/utf8.hpp"

namespace tarn {

GameMessage new_game_message(std::string command, std::vector<GameArg> args) {
  return GameMessage{std::move(command), std::move(args)};
}

GameArg game_arg_string(std::string_view text) { return GameArg(std::string(text)); }

GameArg game_arg_int(int64_t value) { return GameArg(static_cast<uint32_t>(value)); }

namespace {

void append_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads exactly what the frame declares, in pieces, and counts every byte of
// the message against its cap.
class FrameReader {
 public:
  explicit FrameReader(const GameByteSource& source) : source_(source) {}

  Status take(char* out, size_t size) {
    if (size > kGameMessageMax - taken_) return Status::failure(std::string(kGameMessageTooLong));
    taken_ += size;
    while (size > 0) {
      auto got = source_(out, size);
      if (!got) return Status::failure(got.error());
      if (*got == 0) return Status::failure(std::string(kGameStreamEnded));
      out += *got;
      size -= std::min(*got, size);
    }
    return Status::success();
  }

  Result<uint32_t> u32() {
    char bytes[4];
    if (auto status = take(bytes, 4); !status) return Result<uint32_t>::failure(status.error());
    return *LeBytes(bytes, sizeof bytes).u32(0);
  }

  // SIZE bytes into a buffer that grows as they come: a length that lies
  // costs no more memory than the bytes that really arrived.
  Result<std::string> bytes(size_t size) {
    constexpr size_t kPiece = 64 * 1024;
    std::string out;
    while (out.size() < size) {
      size_t piece = std::min(kPiece, size - out.size());
      size_t at = out.size();
      out.resize(at + piece);
      if (auto status = take(out.data() + at, piece); !status) return Result<std::string>::failure(status.error());
    }
    return out;
  }

  Result<std::string> text(size_t limit) {
    auto length = u32();
    if (!length) return Result<std::string>::failure(length.error());
    if (*length > limit) return Result<std::string>::failure(std::string(kGameStringTooLong));
    auto raw = bytes(*length);
    if (!raw) return raw;
    return utf8_lossy(*raw);
  }

 private:
  const GameByteSource& source_;
  size_t taken_ = 0;
};

}  // namespace

std::string write_game_message(const GameMessage& message) {
  std::string out;
  append_u32(out, static_cast<uint32_t>(message.command.size()));
  out += message.command;
  append_u32(out, static_cast<uint32_t>(message.args.size()));
  for (const auto& arg : message.args) {
    if (const auto* number = std::get_if<uint32_t>(&arg)) {
      out += '\0';
      append_u32(out, *number);
    } else {
      const auto& text = std::get<std::string>(arg);
      out += '\1';
      append_u32(out, static_cast<uint32_t>(text.size()));
      out += text;
    }
  }
  return out;
}

std::string game_arg_text(const GameMessage& message, size_t index) {
  if (index >= message.args.size()) return "";
  const auto& arg = message.args[index];
  if (const auto* number = std::get_if<uint32_t>(&arg)) return std::to_string(static_cast<int32_t>(*number));
  return std::get<std::string>(arg);
}

Result<GameMessage> read_game_message(const GameByteSource& source) {
  using Out = Result<GameMessage>;
  FrameReader in(source);
  GameMessage message;
  auto command = in.text(kGameCommandMax);
  if (!command) return Out::failure(command.error());
  message.command = std::move(command).value();
  auto count = in.u32();
  if (!count) return Out::failure(count.error());
  if (*count > kGameArgCountMax) return Out::failure(std::string(kGameTooManyArgs));
  message.args.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    char type = 0;
    if (auto status = in.take(&type, 1); !status) return Out::failure(status.error());
    if (type == 1 || type == 2) {
      auto text = in.text(kGameTextMax);
      if (!text) return Out::failure(text.error());
      message.args.emplace_back(std::move(text).value());
    } else if (type == 0) {
      auto number = in.u32();
      if (!number) return Out::failure(number.error());
      message.args.emplace_back(*number);
    } else {
      return Out::failure(std::string(kGameUnknownArgType));
    }
  }
  return message;
}

}  // namespace tarn
