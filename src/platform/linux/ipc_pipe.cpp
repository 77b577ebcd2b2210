#include "platform/ipc_pipe.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/env.hpp"
#include "platform/owned_fd.hpp"
#include "platform/linux/socket_common.hpp"

namespace tarn::platform {

using namespace linux_sockets;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCutCheck{100};  // how often a read asks whether it is cut

namespace {

// The folder the Discord client's Linux build puts its sockets in.
std::string runtime_base() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    auto value = env_raw(name);
    if (value && !value->empty()) return *value;
  }
  return "/tmp";
}

class UnixPipe final : public IpcPipe {
 public:
  UnixPipe(OwnedFd fd, std::chrono::milliseconds stall) : fd_(std::move(fd)), stall_(stall) {}

  std::optional<size_t> bytes_waiting() override {
    int count = 0;
    if (::ioctl(fd_.get(), FIONREAD, &count) != 0 || count < 0) return std::nullopt;
    return static_cast<size_t>(count);
  }

  Status read_exact(char* buffer, size_t size) override { return read_exact_within(buffer, size, PipeBound{}); }

  Status read_exact_within(char* buffer, size_t size, const PipeBound& bound) override {
    while (size > 0) {
      if (auto waited = wait_for(POLLIN, &bound); !waited.ok()) return waited;
      ssize_t n = ::recv(fd_.get(), buffer, size, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Status::failure(last_error_text());
      }
      if (n == 0) return Status::failure("failed to fill whole buffer");
      buffer += n;
      size -= static_cast<size_t>(n);
    }
    return Status::success();
  }

  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (auto waited = wait_for(POLLOUT); !waited.ok()) return waited;
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Status::failure(last_error_text());
      }
      if (n == 0) return Status::failure("failed to write whole buffer");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Status::success();
  }

 private:
  // Waits until the socket is ready for EVENTS; a stall past the limit fails.
  // Progress restarts the limit because each call waits afresh; BOUND's
  // deadline and cut do not restart.
  Status wait_for(short events, const PipeBound* bound = nullptr) {
    auto deadline = Clock::now() + stall_;
    const bool bounded = bound != nullptr && bound->deadline != Clock::time_point{};
    if (bounded) deadline = std::min(deadline, bound->deadline);
    for (;;) {
      if (bound != nullptr && bound->cut && bound->cut()) return Status::failure(std::string(kPipeCut));
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Status::failure(std::string(kPipeStalled));
      if (bound != nullptr && bound->cut) left = std::min(left, kCutCheck);
      pollfd p{fd_.get(), events, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Status::failure(last_error_text());
      if (ready > 0) return Status::success();  // readable, writable, or an error the call will show
    }
  }

  OwnedFd fd_;
  std::chrono::milliseconds stall_;
};

// A socket at PATH whose peer runs as this user, or none. In /tmp any local
// user could listen as "discord-ipc-0" and read the join codes sent to it.
OwnedFd connect_own_user(const std::string& path) {
  sockaddr_un sa{};
  if (path.size() >= sizeof sa.sun_path) return {};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) return {};
  return fd;
}

}  // namespace

std::unique_ptr<IpcPipe> open_discord_pipe(int n, std::chrono::milliseconds stall) {
  std::string base = runtime_base();
  std::string name = "discord-ipc-" + std::to_string(n);
  for (const std::string& path :
       {base + "/" + name, base + "/app/com.discordapp.Discord/" + name, base + "/snap.discord/" + name}) {
    OwnedFd fd = connect_own_user(path);
    if (fd) return std::make_unique<UnixPipe>(std::move(fd), stall);
  }
  return nullptr;
}

}  // namespace tarn::platform
