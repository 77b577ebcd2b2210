/*
 * Wraps IPv4 TCP connections and listening sockets in owning objects and turns errno into failure
 * results. Streams come from connect(), a listener's accept() or try_accept(), or duplicate(), and
 * their sockets start out blocking. Time limits work in two ways: the kernel applies those set as
 * socket options, while connect(), read_some() and write_some() wait in poll() before going on.
 * Transfers and waits cut short by a signal are started again rather than reported.
 */
#include "platform/tcp_stream.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/linux/socket_common.hpp"

namespace tarn::platform {

using namespace linux_sockets;

namespace {

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK changes. On false, errno still tells the callers why.
bool set_fd_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Splits milliseconds into whole seconds and microseconds: 1500 gives tv_sec 1 and tv_usec 500000.
// Zero in both means no time limit to the kernel.
bool set_time_option(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

Result<TcpStream> TcpStream::connect(const Ipv4Endpoint& to, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<TcpStream>::failure(last_error_text());
  // Handed to the stream at once, so the failure returns below need no close of their own.
  TcpStream stream(fd);
  // A blocking connect() would wait as long as the kernel likes; a non-blocking one returns
  // EINPROGRESS and leaves the wait to poll() and its timeout.
  if (!set_fd_blocking(fd, false)) return Result<TcpStream>::failure(last_error_text());
  sockaddr_in sa = to_sockaddr(to);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return Result<TcpStream>::failure(last_error_text());
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return Result<TcpStream>::failure(errno_text(ETIMEDOUT));
    if (ready < 0) return Result<TcpStream>::failure(last_error_text());
    // Writable only says that the attempt has ended, and a refused connection wakes poll() too.
    // SO_ERROR tells how it ended.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Result<TcpStream>::failure(last_error_text());
    if (error != 0) return Result<TcpStream>::failure(errno_text(error));
  }
  // write_all() and read_some() count on calls that wait, so the socket goes back to blocking.
  if (!set_fd_blocking(fd, true)) return Result<TcpStream>::failure(last_error_text());
  return stream;
}

// The limit is kept in read_timeout_ as well, for read_some() to poll with, and only once the
// kernel took it, so a failed call leaves the old one standing.
bool TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  if (!set_time_option(fd_.get(), SO_RCVTIMEO, timeout)) return false;
  read_timeout_ = timeout;
  return true;
}

bool TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_time_option(fd_.get(), SO_SNDTIMEO, timeout);
}

std::optional<Ipv4Endpoint> TcpStream::local_endpoint() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
    return std::nullopt;
  return from_sockaddr(sa);
}

std::optional<Ipv4Endpoint> TcpStream::peer_endpoint() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0 || sa.sin_family != AF_INET)
    return std::nullopt;
  return from_sockaddr(sa);
}

void TcpStream::shutdown() {
  // Ends both directions but keeps the descriptor open, so a thread blocked on it wakes up and its
  // number can't go to another file meanwhile. Duplicates share the connection and are shut down
  // with it.
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

// Looks without waiting and reads nothing, so true can come while received bytes are still unread.
// POLLRDHUP has to be asked for; the other three are reported in any case. A failed poll() counts
// as not closed.
bool TcpStream::peer_closed() const {
  if (!fd_) return true;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// send() may take only part: of 10 bytes with 4 taken, the next round sends the remaining 6. After
// a failure, an expired write timeout included, some bytes may already be on their way.
// MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that could end the
// process.
Status TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::failure(last_error_text());
    }
    if (n == 0) return Status::failure("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

// Waits for room, then sends once. A result of 0 means no room within the limit, not a failure;
// the caller keeps whatever wasn't taken.
Result<size_t> TcpStream::write_some(std::string_view bytes, std::chrono::milliseconds within) {
  pollfd p{fd_.get(), POLLOUT, 0};
  int ready;
  do {
    // poll() takes a negative timeout as no limit, so a time already used up is raised to 0, a
    // mere look.
    ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, within.count())));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Result<size_t>::failure(last_error_text());
  if (ready == 0) return size_t{0};
  ssize_t n;
  do {
    // The socket may be blocking and have room for only part of the bytes; without MSG_DONTWAIT
    // send() could then wait past the limit.
    n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return Result<size_t>::failure(last_error_text());
  }
  return static_cast<size_t>(n);
}

Result<size_t> TcpStream::read_some(char* buffer, size_t size, std::optional<std::chrono::milliseconds> within) {
  std::optional<std::chrono::milliseconds> wait;
  // The shorter limit wins: 5000 ms remembered and 200 ms given waits 200. With neither, poll() is
  // skipped and recv() waits for as long as it takes.
  if (read_timeout_.count() > 0) wait = read_timeout_;
  if (within) wait = wait ? std::min(*wait, *within) : *within;
  if (wait) {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait->count())));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Result<size_t>::failure(last_error_text());
    // The same error recv() gives when SO_RCVTIMEO runs out, so both kinds of timeout read alike.
    if (ready == 0) return Result<size_t>::failure(errno_text(EAGAIN));
  }
  ssize_t n;
  do {
    n = ::recv(fd_.get(), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Result<size_t>::failure(last_error_text());
  // For a non-zero size, 0 means the peer has finished sending.
  return static_cast<size_t>(n);
}

Result<TcpListener> TcpListener::listen(const Ipv4Endpoint& at) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<TcpListener>::failure(last_error_text());
  TcpListener listener(fd);
  int on = 1;
  // Must come before bind(): lets a restarted server take its port while old connections linger in
  // TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Result<TcpListener>::failure(last_error_text());
  }
  sockaddr_in sa = to_sockaddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Result<TcpListener>::failure(last_error_text());
  if (::listen(fd, SOMAXCONN) != 0) return Result<TcpListener>::failure(last_error_text());
  return listener;
}

// Asks the kernel, so after listening on port 0 this is the port it picked. 0 means the question
// failed.
uint16_t TcpListener::port() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

Result<TcpStream> TcpListener::accept() {
  int fd;
  do {
    fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<TcpStream>::failure(last_error_text());
  return TcpStream(fd);
}

// On Linux a shutdown of a listening socket makes a blocked accept() return.
void TcpListener::shutdown() {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

Status TcpListener::set_blocking(bool blocking) {
  if (!set_fd_blocking(fd_.get(), blocking)) return Status::failure(last_error_text());
  return Status::success();
}

// An empty optional means no connection is waiting, which needs set_blocking(false) first;
// otherwise the call waits like accept(). The accepted stream is blocking either way, as Linux
// doesn't pass O_NONBLOCK on.
Result<std::optional<TcpStream>> TcpListener::try_accept() {
  int fd;
  do {
    fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<TcpStream>();
    return Result<std::optional<TcpStream>>::failure(last_error_text());
  }
  return std::optional<TcpStream>(TcpStream(fd));
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
// acknowledged.
Status TcpStream::set_no_delay() {
  int on = 1;
  if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Status::failure(last_error_text());
  return Status::success();
}

// The flag belongs to the open socket, so it changes for duplicates too.
Status TcpStream::set_blocking(bool blocking) {
  if (!set_fd_blocking(fd_.get(), blocking)) return Status::failure(last_error_text());
  return Status::success();
}

// A second descriptor for the same connection, which stays open until both are closed. Socket
// options are shared, but read_timeout_ lives in the object and has to be copied.
Result<TcpStream> TcpStream::duplicate() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Result<TcpStream>::failure(last_error_text());
  TcpStream copy(fd);
  copy.read_timeout_ = read_timeout_;
  return copy;
}

std::optional<SocketAddress> TcpStream::local_address() const {
  // Room for an address of any family, where local_endpoint() takes IPv4 alone.
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return std::nullopt;
  return from_any_sockaddr(sa);
}

std::optional<SocketAddress> TcpStream::peer_address() const {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return std::nullopt;
  return from_any_sockaddr(sa);
}

}  // namespace tarn::platform
