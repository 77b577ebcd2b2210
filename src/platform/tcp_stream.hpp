// TCP connections over IPv4 for the small clients and servers that speak
// their own protocol (the router's HTTP, LAN map sharing). Writes never raise
// SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipv4.hpp"
#include "core/result.hpp"
#include "platform/owned_fd.hpp"
#include "core/socket_address.hpp"

namespace tarn::platform {

class TcpStream {
 public:
  // Connects within TIMEOUT. Failure: the system's error text.
  static Result<TcpStream> connect(const Ipv4Endpoint& to, std::chrono::milliseconds timeout);

  // Each read or write that makes no progress for this long fails.
  bool set_read_timeout(std::chrono::milliseconds timeout);
  bool set_write_timeout(std::chrono::milliseconds timeout);
  std::optional<Ipv4Endpoint> local_endpoint() const;
  std::optional<Ipv4Endpoint> peer_endpoint() const;
  // Ends both directions: the peer sees the end, a read blocked here returns.
  void shutdown();
  // The peer will send nothing more (it closed or shut its sending side, or
  // the connection failed); what it sent before may still wait to be read.
  bool peer_closed() const;

  // Writes all of BYTES (interrupted writes are repeated). Failure: the system's error text.
  Status write_all(std::string_view bytes);
  // Writes what the connection takes of BYTES, waiting at most WITHIN for room;
  // 0 when none came in time. Never blocks past WITHIN. Failure: the system's
  // error text.
  Result<size_t> write_some(std::string_view bytes, std::chrono::milliseconds within);
  // Reads what arrives, at most SIZE bytes, waiting at most the read time-out
  // and never past WITHIN when given; 0 means the peer closed. Failure: the
  // system's error text ("Resource temporarily unavailable" on a time-out).
  Result<size_t> read_some(char* buffer, size_t size,
                           std::optional<std::chrono::milliseconds> within = std::nullopt);

  // Nagle's algorithm off: short messages leave at once.
  Status set_no_delay();
  Status set_blocking(bool blocking);
  // A second, independent handle to the same connection (close-on-exec).
  Result<TcpStream> duplicate() const;
  std::optional<SocketAddress> local_address() const;
  std::optional<SocketAddress> peer_address() const;

 private:
  friend class TcpListener;
  explicit TcpStream(int fd) : fd_(fd) {}
  OwnedFd fd_;
  std::chrono::milliseconds read_timeout_{0};  // 0: no limit
};

// A listening socket. Another thread may call shutdown() to end a blocked
// accept(); the socket is closed with the object.
class TcpListener {
 public:
  // Binds AT with SO_REUSEADDR (a port left in TIME_WAIT by an earlier run
  // can be taken again at once) and listens. Failure: the system's error text.
  static Result<TcpListener> listen(const Ipv4Endpoint& at);

  uint16_t port() const;
  // Waits for the next connection. Failure: the system's error text (also
  // after shutdown()).
  Result<TcpStream> accept();
  // Wakes a blocked accept() and refuses every later connection.
  void shutdown();

  Status set_blocking(bool blocking);
  // On a non-blocking listener: the next pending connection, or nullopt when
  // none waits. Failure: the system's error text.
  Result<std::optional<TcpStream>> try_accept();

 private:
  explicit TcpListener(int fd) : fd_(fd) {}
  OwnedFd fd_;
};

}  // namespace tarn::platform
