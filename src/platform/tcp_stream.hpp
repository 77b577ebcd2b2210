// TCP connections over IPv4 for the small clients that speak their own
// protocol (the router's HTTP). Writes never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipv4.hpp"
#include "core/result.hpp"

namespace tarn::platform {

class TcpStream {
 public:
  // Connects within TIMEOUT. Failure: the system's error text.
  static Result<TcpStream> connect(const Ipv4Endpoint& to, std::chrono::milliseconds timeout);

  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Each read or write that makes no progress for this long fails.
  bool set_read_timeout(std::chrono::milliseconds timeout);
  bool set_write_timeout(std::chrono::milliseconds timeout);
  std::optional<Ipv4Endpoint> local_endpoint() const;

  // Writes all of BYTES (interrupted writes are repeated). Failure: the system's error text.
  Status write_all(std::string_view bytes);
  // Reads what arrives, at most SIZE bytes, waiting at most the read time-out
  // and never past WITHIN when given; 0 means the peer closed. Failure: the
  // system's error text ("Resource temporarily unavailable" on a time-out).
  Result<size_t> read_some(char* buffer, size_t size,
                           std::optional<std::chrono::milliseconds> within = std::nullopt);

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::chrono::milliseconds read_timeout_{0};  // 0: no limit
};

}  // namespace tarn::platform
