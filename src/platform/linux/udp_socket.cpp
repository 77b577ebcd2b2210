/*
 * Creates bound IPv4 or family-neutral UDP sockets and moves single datagrams through them. Either
 * bind overload makes the descriptor that the other methods reach through fd_. Failures in bind
 * and allow_broadcast carry the system's error text; elsewhere they come back as false or an
 * absent value.
 */
#include "platform/udp_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include "platform/linux/socket_common.hpp"

namespace tarn::platform {

using namespace linux_sockets;

Result<UdpSocket> UdpSocket::bind(const Ipv4Endpoint& address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<UdpSocket>::failure(last_error_text());
  UdpSocket created(fd);
  sockaddr_in sa = to_sockaddr(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return Result<UdpSocket>::failure(last_error_text());
  return created;
}

Status UdpSocket::allow_broadcast() {
  int on = 1;
  // Linux refuses a send to a broadcast address until this option is on, so call this before such
  // a send_to.
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return Status::failure(last_error_text());
  return Status::success();
}

// Bounds the blocking reads in receive and receive_whole, but not wait_readable, which has its own
// timeout. For 1500 ms, tv_sec is 1 and tv_usec 500000. Zero means no limit: reads then wait
// indefinitely.
bool UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool UdpSocket::send_to(std::string_view bytes, const Ipv4Endpoint& to) {
  sockaddr_in sa = to_sockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpSocket::Received> UdpSocket::receive(std::span<char> buffer) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // With no flags, a datagram longer than the buffer is cut to fit and the caller isn't told;
  // receive_whole refuses it instead. A signal or an expired read timeout also gives an absent
  // value here.
  ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0 || from.sin_family != AF_INET) return std::nullopt;
  return Received{static_cast<size_t>(n), from_sockaddr(from)};
}

bool UdpSocket::wait_readable(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  // A negative timeout would make poll wait forever, so it becomes 0, which checks once and
  // returns.
  int ms = static_cast<int>(std::max<int64_t>(0, timeout.count()));
  return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
}

bool UdpSocket::connect(const Ipv4Endpoint& to) {
  sockaddr_in sa = to_sockaddr(to);
  // On a UDP socket this sends nothing: it sets the default peer and limits what is received to
  // that peer's datagrams.
  return ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// After a bind to port 0, this gives the port the kernel chose.
std::optional<Ipv4Endpoint> UdpSocket::local_endpoint() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
    return std::nullopt;
  return from_sockaddr(sa);
}

}  // namespace tarn::platform

namespace tarn::platform {

using namespace linux_sockets;

Result<UdpSocket> UdpSocket::bind(const SocketAddress& address) {
  AnySockaddr sa = to_any_sockaddr(address);
  // The socket takes its family from the converted address, so it matches the one bound below.
  int fd = ::socket(sa.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<UdpSocket>::failure(last_error_text());
  UdpSocket created(fd);
  if (::bind(fd, sa.get(), sa.length) != 0) return Result<UdpSocket>::failure(last_error_text());
  return created;
}

bool UdpSocket::send_to(std::string_view bytes, const SocketAddress& to) {
  AnySockaddr sa = to_any_sockaddr(to);
  ssize_t n;
  do {
    n = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, sa.get(), sa.length);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpSocket::ReceivedFrom> UdpSocket::receive_whole(std::span<char> buffer) {
  sockaddr_storage from{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t n;
  do {
    // A retry after a signal starts any read timeout afresh.
    n = ::recvmsg(fd_.get(), &message, 0);
  } while (n < 0 && errno == EINTR);
  // A 1500-byte datagram read into 512 bytes sets MSG_TRUNC and is dropped whole; it has already
  // left the queue, so another call can't fetch it.
  if (n < 0 || (message.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
  auto sender = from_any_sockaddr(from);
  if (!sender) return std::nullopt;
  return ReceivedFrom{static_cast<size_t>(n), *sender};
}

std::optional<SocketAddress> UdpSocket::local_address() const {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return std::nullopt;
  return from_any_sockaddr(sa);
}

}  // namespace tarn::platform
