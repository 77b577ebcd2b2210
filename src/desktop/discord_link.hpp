// The link to the Discord client: IPC frames, the presence thread
// "tarn-discord" that owns the pipe, and the two process-wide slots it fills
// (the presence status and the pending join code).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/ipc_pipe.hpp"

namespace tarn::desktop {

// Largest body read from Discord; a larger header fails before its body.
inline constexpr uint32_t kDiscordFrameLimit = 1048576;
inline constexpr std::string_view kFrameTooLarge = "a frame too large";

// One frame: little-endian opcode and body length, then the compact JSON body
// (object keys in ascending byte order).
std::string discord_frame_write(uint32_t opcode, const Json& body);

struct DiscordFrame {
  uint32_t opcode = 0;
  Json value;  // null when the body is not JSON (or nests too deep)
};
Result<DiscordFrame> discord_frame_read(platform::IpcPipe& pipe);
// The same, the whole frame within BOUND.
Result<DiscordFrame> discord_frame_read(platform::IpcPipe& pipe, const platform::PipeBound& bound);

// Whether a frame read after a request is its answer (a nonce, no event
// name, or "ERROR") rather than an event that came in between.
bool discord_is_answer(const Json& value);

// A frame's value that is an ACTIVITY_JOIN event leaves its secret's letters
// and digits (at most 12) as the pending join code.
void keep_discord_join(const Json& value);
// Takes the pending join code out of its slot.
std::optional<std::string> take_discord_join_code();

struct PresenceStatus {
  bool connected = false;
  std::string error;
};
PresenceStatus presence_status();

// The channel's item: an activity to show, or nothing to clear it.
using PresenceMessage = std::optional<Json>;
using PresenceChannel = Channel<PresenceMessage>;

// What the thread needs from outside; tests give short waits and their own pipes.
struct PresenceOptions {
  std::chrono::milliseconds idle_wait{1000};
  int retry_after_timeouts = 30;
  std::function<std::unique_ptr<platform::IpcPipe>(int n)> open_pipe;  // empty: the real pipes
  uint32_t pid = 0;                                                    // 0: this process's id
  // Each awaited answer (events in between included) and each idle read must
  // come whole within this: a Discord that sends a byte now and then is let go.
  std::chrono::milliseconds frame_time{10'000};
  // Raised when presence is switched off: a wait on Discord then gets
  // stop_grace more (time for a live client to take the last clear), and the
  // thread ends within a second or two even if Discord has stalled.
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::milliseconds stop_grace{1'000};
};

// The thread body: returns once every sender is gone.
void discord_presence_thread(const std::string& app_id, PresenceChannel::Receiver receiver,
                             PresenceOptions options = {});

}  // namespace tarn::desktop
