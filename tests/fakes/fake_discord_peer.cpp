/*
 * Serves Unix stream sockets from one background thread and answers each frame as a script says.
 * That thread accepts, reads, cuts the bytes into frames, records them and writes the replies.
 * Test threads touch only the frames, the push queue and the counters, under the mutex, and the
 * condition variable tells waiters when frames or counters change. The constructor opens the
 * listeners before starting the thread, and the destructor joins it before closing them.
 */
#include "fakes/fake_discord_peer.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {

namespace {

// Builds the value from the top byte down: 08 01 00 00 gives 0x108, which is 264. The cast to
// uint8_t keeps a byte above 0x7F from being sign-extended. The caller must make sure four bytes
// are there.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a client that has gone
// from raising SIGPIPE and ending the test program; the rest is then dropped without an error.
void write_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

struct FakeDiscordPeer::Impl {
  struct Connection {
    int fd = -1;
    int pipe = 0;
    int number = 0;
    std::string buffer;
    std::string trickling;  // bytes still to go out one at a time
    std::chrono::milliseconds trickle{0};
    std::chrono::steady_clock::time_point next_byte{};
  };
  Script script;
  std::vector<std::pair<int, int>> listeners;  // fd, pipe number
  std::vector<Connection> open;                // used by the loop thread only
  std::atomic<bool> stopping{false};
  std::thread loop;  // owned: joined by the destructor
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Frame> frames;
  std::vector<std::string> pushes;
  int accepted = 0;
  int open_count = 0;

  void close_connection(size_t index) {
    ::close(open[index].fd);
    open.erase(open.begin() + static_cast<long>(index));
    std::lock_guard lock(mutex);
    open_count = static_cast<int>(open.size());
    changed.notify_all();
  }

  // Handles the whole frames in the buffer; false when the connection was closed.
  bool handle_frames(size_t index) {
    for (;;) {
      Connection& c = open[index];
      if (c.buffer.size() < 8) return true;
      uint32_t length = le32(c.buffer, 4);
      // size_t keeps the sum from wrapping: in 32 bits, a length of 0xFFFFFFFF plus 8 would be 7
      // and pass as complete. Part of a frame stays in the buffer until the next read.
      if (c.buffer.size() < 8 + size_t{length}) return true;
      Frame frame{c.pipe, c.number, le32(c.buffer, 0),
                  nlohmann::json::parse(c.buffer.substr(8, length), nullptr, false)};
      if (frame.body.is_discarded()) frame.body = nullptr;
      c.buffer.erase(0, 8 + size_t{length});
      {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        changed.notify_all();
      }
      // Runs without the mutex, so a script may call frames() or push(). The frame is already
      // recorded, so a waiting test can wake before the reply is written.
      Reply reply = script(frame);
      if (reply.trickle.count() > 0) {
        c.trickling += reply.bytes;
        c.trickle = reply.trickle;
        continue;
      }
      write_all(c.fd, reply.bytes);
      if (reply.close) {
        close_connection(index);
        return false;
      }
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "fake-discord");
    while (!stopping) {
      std::vector<std::string> pending;
      {
        std::lock_guard lock(mutex);
        // Swapped out so that the mutex isn't held while sending. With no connection open, the
        // queued bytes are dropped.
        pending.swap(pushes);
      }
      for (const auto& bytes : pending)
        for (auto& c : open) write_all(c.fd, bytes);
      const auto now = std::chrono::steady_clock::now();
      for (auto& c : open) {
        // One byte goes out per connection and pass; as an idle pass lasts about 10 ms, a trickle
        // of 25 ms comes out at about 30.
        if (c.trickling.empty() || now < c.next_byte) continue;
        write_all(c.fd, c.trickling.substr(0, 1));
        c.trickling.erase(0, 1);
        c.next_byte = now + c.trickle;
      }

      std::vector<pollfd> fds;
      for (auto [fd, pipe] : listeners) fds.push_back({fd, POLLIN, 0});
      for (auto& c : open) fds.push_back({c.fd, POLLIN, 0});
      // The 10 ms limit lets pushes, trickled bytes and the stop flag be noticed while no socket
      // is active.
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (size_t i = 0; i < listeners.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int fd = ::accept(listeners[i].first, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex);
        Connection connection;
        connection.fd = fd;
        connection.pipe = listeners[i].second;
        connection.number = ++accepted;
        open.push_back(std::move(connection));
        open_count = static_cast<int>(open.size());
        changed.notify_all();
      }
      // Connections accepted in this pass have no poll entry yet.
      size_t polled = fds.size() - listeners.size();
      // Goes backwards because close_connection shifts down what lies above k, so the entries
      // still to be handled keep matching their poll results.
      for (size_t k = polled; k-- > 0;) {
        if (!(fds[listeners.size() + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        ssize_t n = ::recv(open[k].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close_connection(k);
          continue;
        }
        open[k].buffer.append(buffer, static_cast<size_t>(n));
        handle_frames(k);
      }
    }
    for (auto& c : open) ::close(c.fd);
  }
};

FakeDiscordPeer::FakeDiscordPeer(std::filesystem::path folder, std::vector<int> pipes, Script script)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  for (int n : pipes) {
    std::string path = (folder / ("discord-ipc-" + std::to_string(n))).string();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) throw std::runtime_error("fake Discord: folder path too long");
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind fails when the file exists, so a socket left by an earlier run is unlinked first.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0)
      throw std::runtime_error("fake Discord: cannot listen on " + path);
    impl_->listeners.emplace_back(fd, n);
  }
  Impl* impl = impl_.get();
  // Started last, since the loop reads script and listeners without a lock. The raw pointer holds
  // because the destructor joins the thread before impl_ goes.
  impl_->loop = std::thread([impl] { impl->run(); });
}

FakeDiscordPeer::~FakeDiscordPeer() {
  impl_->stopping = true;
  impl_->loop.join();
  for (auto [fd, pipe] : impl_->listeners) ::close(fd);
}

std::vector<FakeDiscordPeer::Frame> FakeDiscordPeer::frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

int FakeDiscordPeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

int FakeDiscordPeer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open_count;
}

// Only queues the bytes; the loop writes them on a later pass, so they may not be out when this
// returns.
void FakeDiscordPeer::push(const std::string& bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->pushes.push_back(bytes);
}

bool FakeDiscordPeer::wait_until(const std::function<bool(const std::vector<Frame>&)>& test,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // TEST runs with the mutex held, so it must not call locking methods such as frames(). It is
  // tried once before waiting, and at the timeout its last result is returned.
  return impl_->changed.wait_for(lock, timeout, [&] { return test(impl_->frames); });
}

bool FakeDiscordPeer::wait_for_frames(size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([count](const std::vector<Frame>& f) { return f.size() >= count; }, timeout);
}

bool FakeDiscordPeer::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Asking for an accepted connection keeps this from holding before the first client has come.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted > 0 && impl_->open_count == 0; });
}

// Opcode 1 and length 264 give 01 00 00 00 08 01 00 00. LENGTH isn't tied to a body, so a test can
// announce more than it sends.
std::string FakeDiscordPeer::header(uint32_t opcode, uint32_t length) {
  std::string out;
  for (uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string FakeDiscordPeer::frame(uint32_t opcode, const std::string& body) {
  return header(opcode, static_cast<uint32_t>(body.size())) + body;
}

FakeDiscordPeer::Reply FakeDiscordPeer::discord_like(const Frame& f) {
  if (f.opcode == 0) return {frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})")};
  // An empty Reply writes nothing and leaves the connection open.
  if (!f.body.is_object()) return {};
  nlohmann::json answer{{"cmd", f.body.value("cmd", "")}, {"data", nlohmann::json::object()}, {"evt", nullptr},
                        {"nonce", f.body.value("nonce", nlohmann::json(nullptr))}};
  return {frame(1, answer.dump())};
}

}  // namespace tarn::fakes
