// The Discord client's local IPC as the launcher meets it on Linux: Unix
// stream listeners named discord-ipc-N in a folder the test gives (as
// XDG_RUNTIME_DIR). Its frame codec is its own, apart from the launcher's.
// Every frame received is recorded; a script answers each one with raw bytes
// (whole frames, oversize headers, half a frame), may close the connection
// after them, or may stay silent (a stall). A test can push bytes to the open
// connections at any time (events while the launcher is idle).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarn::fakes {

class FakeDiscordPeer {
 public:
  struct Frame {
    int pipe = 0;        // the listener's number
    int connection = 0;  // counts every accepted connection from 1
    uint32_t opcode = 0;
    nlohmann::json body;  // null when the body is not JSON
  };
  struct Reply {
    std::string bytes;   // written as they are
    bool close = false;  // close the connection after writing
    // When set, BYTES go out one per interval (a client that never quite
    // answers); CLOSE is then not looked at.
    std::chrono::milliseconds trickle{0};
  };
  using Script = std::function<Reply(const Frame&)>;

  FakeDiscordPeer(std::filesystem::path folder, std::vector<int> pipes, Script script);
  ~FakeDiscordPeer();
  FakeDiscordPeer(const FakeDiscordPeer&) = delete;
  FakeDiscordPeer& operator=(const FakeDiscordPeer&) = delete;

  std::vector<Frame> frames() const;
  int connections() const;     // accepted so far
  int open_connections() const;
  // Writes BYTES to every open connection.
  void push(const std::string& bytes);
  // Waits up to TIMEOUT until TEST holds over the frames received.
  bool wait_until(const std::function<bool(const std::vector<Frame>&)>& test, std::chrono::milliseconds timeout) const;
  bool wait_for_frames(size_t count, std::chrono::milliseconds timeout) const;
  bool wait_closed(std::chrono::milliseconds timeout) const;  // no connection left open

  // The codec: an 8-byte little-endian header (opcode, length) and the body.
  static std::string frame(uint32_t opcode, const std::string& body);
  static std::string header(uint32_t opcode, uint32_t length);
  // Answers like the real client: READY to a handshake, an answer with the
  // request's nonce to every command.
  static Reply discord_like(const Frame& frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::fakes
