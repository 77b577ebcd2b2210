#include "fakes/fake_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {

namespace {

using Clock = std::chrono::steady_clock;

int bind_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake relay: no UDP port on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool is_probe(const std::string& bytes) {
  return bytes.size() == 11 && bytes[0] == 'Q' && bytes[1] == '7' && bytes[2] == '\x05';
}

uint64_t sequence_of(const std::string& probe) {
  uint64_t sequence = 0;
  for (int i = 7; i >= 0; --i) sequence = (sequence << 8) | static_cast<uint8_t>(probe[3 + i]);
  return sequence;
}

}  // namespace

struct FakeRelay::Impl {
  int fd = -1;
  int other_fd = -1;
  uint16_t port = 0;
  uint16_t other_port = 0;
  std::thread reader;
  std::atomic<bool> stopping{false};

  struct Pending {
    Clock::time_point due;
    std::string bytes;
    sockaddr_in to;
    bool from_other;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Datagram> datagrams;
  std::vector<Pending> pending;
  bool silent = false;
  std::set<uint64_t> dropped;
  std::chrono::milliseconds delay{0};
  int copies = 1;
  EchoFault fault = EchoFault::None;
  bool from_other = false;

  std::string echo_of(const std::string& probe) const {
    std::string echo = probe;
    echo[2] = '\x06';
    switch (fault) {
      case EchoFault::None: break;
      case EchoFault::TooLong: echo.push_back('\0'); break;
      case EchoFault::WrongType: echo[2] = '\x05'; break;
      case EchoFault::SequenceBeyond: {
        uint64_t sequence = sequence_of(probe) + 1000;
        for (int i = 0; i < 8; ++i) echo[3 + i] = static_cast<char>((sequence >> (8 * i)) & 0xff);
        break;
      }
    }
    return echo;
  }

  void send_due(Clock::time_point now) {
    std::vector<Pending> due;
    {
      std::lock_guard lock(mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        if (it->due <= now) {
          due.push_back(std::move(*it));
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& p : due) {
      ::sendto(p.from_other ? other_fd : fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&p.to),
               sizeof p.to);
    }
  }

  void read_loop() {
    pthread_setname_np(pthread_self(), "fake-relay");
    char buffer[2048];
    while (!stopping) {
      send_due(Clock::now());
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      std::string bytes(buffer, static_cast<size_t>(n));
      auto now = Clock::now();
      std::lock_guard lock(mutex);
      if (is_probe(bytes) && !silent && !dropped.count(sequence_of(bytes))) {
        for (int i = 0; i < copies; ++i) pending.push_back({now + delay, echo_of(bytes), from, from_other});
      }
      datagrams.push_back({std::move(bytes), ntohs(from.sin_port), now});
      arrived.notify_all();
    }
  }
};

FakeRelay::FakeRelay() : impl_(std::make_unique<Impl>()) {
  impl_->fd = bind_loopback(impl_->port);
  impl_->other_fd = bind_loopback(impl_->other_port);
  Impl* impl = impl_.get();
  impl_->reader = std::thread([impl] { impl->read_loop(); });
}

FakeRelay::~FakeRelay() {
  impl_->stopping = true;
  impl_->reader.join();
  ::close(impl_->fd);
  ::close(impl_->other_fd);
}

uint16_t FakeRelay::port() const { return impl_->port; }

void FakeRelay::set_silent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}
void FakeRelay::drop_sequences(std::set<uint64_t> sequences) {
  std::lock_guard lock(impl_->mutex);
  impl_->dropped = std::move(sequences);
}
void FakeRelay::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}
void FakeRelay::set_copies(int copies) {
  std::lock_guard lock(impl_->mutex);
  impl_->copies = copies;
}
void FakeRelay::set_fault(EchoFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault = fault;
}
void FakeRelay::set_answer_from_other_port(bool other) {
  std::lock_guard lock(impl_->mutex);
  impl_->from_other = other;
}

std::vector<FakeRelay::Datagram> FakeRelay::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->datagrams;
}

bool FakeRelay::wait_for_datagrams(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->datagrams.size() >= count; });
}

}  // namespace tarn::fakes
