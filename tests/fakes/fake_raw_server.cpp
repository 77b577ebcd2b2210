/*
 * Listens on a loopback port and answers each connection with bytes from a script, sent without
 * checking that they form valid HTTP. One thread accepts and starts a further thread per
 * connection, which reads as far as the reading mode says, records the request, calls the script
 * and writes its reply. All these threads watch one stopping flag in short waits, so the
 * destructor can join them without waiting out a long hold or trickle.
 */
#include "fakes/fake_raw_server.hpp"

#include <pthread.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {

struct FakeRawServer::Impl {
  Script script;
  Reading reading = Reading::whole_request;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Guards the connections and requests lists; the other plain fields are set before the acceptor
  // starts and only read afterwards.
  mutable std::mutex mutex;
  std::vector<std::thread> connections;
  std::vector<std::string> requests;

  // Waits up to TIMEOUT for FD to become readable, waking every 20 ms to
  // notice the server's end. False when stopping or timed out.
  bool readable(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // A hang-up or socket error also counts as readable; the recv that follows then reports it.
      if (::poll(&p, 1, 20) > 0) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
  }

  // HEAD must keep the line end before each header, since the search starts at it. Lowering the
  // case keeps the length, so the offset found in the copy fits the original; 17 is the length of
  // the searched text. Without the header the result is 0.
  static size_t content_length(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
  }

  void serve(int fd) {
    if (reading == Reading::nothing) {
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(fd);
      return;
    }
    std::string request;
    char buffer[16384];
    // npos means the head's end is not yet known; 0 skips reading, so the script gets an empty
    // request.
    size_t wanted = reading == Reading::speaks_first ? 0 : std::string::npos;
    // Ten seconds of silence, a closed connection or the fake's end also stops the reading, and
    // what came so far is still recorded and answered.
    while (request.size() < wanted && readable(fd, std::chrono::seconds(10))) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      auto end = request.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        // Set once, so a blank line within the body can't move it. With the blank line found at 40
        // and a Content-Length of 5, wanted is 44 and then 49.
        wanted = end + 4;
        if (reading == Reading::whole_request) wanted += content_length(request.substr(0, end + 2));
      }
    }
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    // Called without the lock, on the connection's own thread, so a script used by several
    // connections at once must guard its own shared data.
    RawReply reply = script(request);
    size_t sent = 0;
    while (sent < reply.bytes.size() && !stopping) {
      if (reply.trickle.count() > 0 && sent > 0) {
        // A slow peer: each byte after the first waits its interval (stops early when the fake ends).
        auto next = std::chrono::steady_clock::now() + reply.trickle;
        while (!stopping && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      size_t chunk = reply.trickle.count() > 0 ? 1 : reply.bytes.size() - sent;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, reply.bytes.data() + sent, chunk, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (reply.hold.count() > 0) {
      // Silent, but the connection stays open: wait for the client to give up.
      auto deadline = std::chrono::steady_clock::now() + reply.hold;
      while (!stopping && std::chrono::steady_clock::now() < deadline) {
        // Late bytes are read and dropped; a recv of 0 or less means the client has gone, which
        // ends the hold early.
        if (readable(fd, std::chrono::milliseconds(20)) && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
    if (reply.reset) {
      // A close with nothing lingering sends a reset, never an orderly end.
      linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else {
      ::shutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, fd] {
        pthread_setname_np(pthread_self(), "fake-raw-conn");
        serve(fd);
      });
    }
  }
};

FakeRawServer::FakeRawServer(Script script) : FakeRawServer(std::move(script), Reading::whole_request) {}

// The script is only a placeholder: in this mode serve returns before recording or answering
// anything.
std::unique_ptr<FakeRawServer> FakeRawServer::never_reading() {
  return std::unique_ptr<FakeRawServer>(new FakeRawServer([](const std::string&) { return RawReply{}; }, Reading::nothing));
}

std::unique_ptr<FakeRawServer> FakeRawServer::closing_after_head() {
  // The body left unread makes the close a reset.
  return std::unique_ptr<FakeRawServer>(new FakeRawServer([](const std::string&) { return RawReply{}; }, Reading::head_only));
}

std::unique_ptr<FakeRawServer> FakeRawServer::speaking_first(std::string bytes) {
  return std::unique_ptr<FakeRawServer>(
      new FakeRawServer([bytes = std::move(bytes)](const std::string&) { return RawReply{bytes}; }, Reading::speaks_first));
}

FakeRawServer::FakeRawServer(Script script, Reading reading) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->reading = reading;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->listener < 0) throw std::runtime_error("raw fake: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (reading == Reading::nothing || reading == Reading::head_only) {
    int small = 4096;  // accepted sockets inherit it: the client's sending stalls sooner
    ::setsockopt(impl_->listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(impl_->listener);
    throw std::runtime_error("raw fake: no port on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
  Impl* impl = impl_.get();
  // Started last, because a throw above with a running thread in Impl would terminate the process.
  impl_->acceptor = std::thread([impl] {
    pthread_setname_np(pthread_self(), "fake-raw-accept");
    impl->accept_loop();
  });
}

// The acceptor is joined first, so no connection can be added once the list is taken.
FakeRawServer::~FakeRawServer() {
  impl_->stopping = true;
  impl_->acceptor.join();
  ::close(impl_->listener);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  // Joined without the lock, since a connection still has to take it to record its request.
  for (auto& connection : connections) connection.join();
}

int FakeRawServer::port() const { return impl_->port; }

std::string FakeRawServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> FakeRawServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// raw_head("200 OK", {"Content-Length: 5"}) gives "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
// the lines are not checked, so a length may disagree with the body sent after it.
std::string raw_head(const std::string& status, const std::vector<std::string>& header_lines) {
  std::string head = "HTTP/1.1 " + status + "\r\n";
  for (const auto& line : header_lines) head += line + "\r\n";
  return head + "\r\n";
}

}  // namespace tarn::fakes
