// UDP sockets over IPv4: the LAN game query and the router search use them,
// and connecting one (which sends nothing) tells the outgoing local address.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ipv4.hpp"
#include "core/result.hpp"
#include "platform/owned_fd.hpp"
#include "core/socket_address.hpp"

namespace tarn::platform {

class UdpSocket {
 public:
  struct Received {
    size_t size = 0;
    Ipv4Endpoint sender;
  };

  // A socket bound to ADDRESS (port 0: the system picks one). Failure: the system's error text.
  static Result<UdpSocket> bind(const Ipv4Endpoint& address);

  Status allow_broadcast();
  // False when the system refuses the time-out (receive then blocks; use wait_readable).
  bool set_read_timeout(std::chrono::milliseconds timeout);
  bool send_to(std::string_view bytes, const Ipv4Endpoint& to);
  // One datagram into BUFFER (a longer one is cut); nothing on a time-out or error.
  std::optional<Received> receive(std::span<char> buffer);
  // True when a datagram waits now or arrives within TIMEOUT.
  bool wait_readable(std::chrono::milliseconds timeout);
  // Fixes the peer; sends nothing, but makes the system choose the route.
  bool connect(const Ipv4Endpoint& to);
  std::optional<Ipv4Endpoint> local_endpoint() const;

  // Either family: the relay link's sockets. Every socket is close-on-exec.
  struct ReceivedFrom {
    size_t size = 0;
    SocketAddress sender;
  };
  static Result<UdpSocket> bind(const SocketAddress& address);
  bool send_to(std::string_view bytes, const SocketAddress& to);
  // One whole datagram into BUFFER, waiting at most the read time-out; nothing
  // on a time-out or error, and nothing for a datagram longer than BUFFER
  // (it is dropped whole, never handed on cut short).
  std::optional<ReceivedFrom> receive_whole(std::span<char> buffer);
  std::optional<SocketAddress> local_address() const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  OwnedFd fd_;
};

}  // namespace tarn::platform
