// The Discord client's local IPC pipe, numbered 0 to 9. On Windows the named
// pipe \\.\pipe\discord-ipc-N; on Linux the client's Unix stream socket
// discord-ipc-N in the runtime folder (or its Flatpak and Snap places).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarn::platform {

// A read or write that makes no progress for this long fails: a stalled
// Discord client must not pin the thread that owns the pipe for ever.
inline constexpr std::chrono::milliseconds kPipeStall{10000};
inline constexpr std::string_view kPipeStalled = "Discord stopped answering";
inline constexpr std::string_view kPipeCut = "the link to Discord was closed";

// What bounds one read as a whole, beyond the stall limit of each wait: a
// peer that sends a byte now and then restarts every wait, never this.
struct PipeBound {
  std::chrono::steady_clock::time_point deadline;  // the read fails with kPipeStalled once this has passed
  std::function<bool()> cut;                       // asked a few times a second; true fails it with kPipeCut
};

class IpcPipe {
 public:
  virtual ~IpcPipe() = default;
  // Bytes that can be read at once without waiting; nothing when the system can't say.
  virtual std::optional<size_t> bytes_waiting() = 0;
  // Exactly SIZE bytes. Failures: "failed to fill whole buffer" (the pipe
  // ended first), kPipeStalled, or the system's error text.
  virtual Status read_exact(char* buffer, size_t size) = 0;
  // The same, ending by BOUND as well. Pipes where no time passes need not bound it.
  virtual Status read_exact_within(char* buffer, size_t size, const PipeBound& bound) {
    (void)bound;
    return read_exact(buffer, size);
  }
  // All of BYTES. Failures: "failed to write whole buffer", kPipeStalled, or
  // the system's error text.
  virtual Status write_all(std::string_view bytes) = 0;
};

// Pipe number N, or null when it does not open. On Linux a socket whose
// peer is another user's does not count as open.
std::unique_ptr<IpcPipe> open_discord_pipe(int n, std::chrono::milliseconds stall = kPipeStall);

}  // namespace tarn::platform
