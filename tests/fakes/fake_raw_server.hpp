// A tiny HTTP peer on 127.0.0.1 that writes whatever bytes a test scripts:
// the malformed transports a real HTTP library will not produce (a body
// shorter than its Content-Length, unreadable header values, a connection
// that closes in the middle of a head). Plain TCP only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::fakes {

struct RawReply {
  std::string bytes;                    // written as they are, then the connection closes
  std::chrono::milliseconds hold{0};    // silence after writing, before the close
  std::chrono::milliseconds trickle{0}; // when set, one byte of BYTES per interval
  bool reset = false;                   // after BYTES (and any hold), a reset (TCP RST) in place of the close
};

class FakeRawServer {
 public:
  // SCRIPT answers each connection's request (its head and any body announced by
  // Content-Length, as received).
  using Script = std::function<RawReply(const std::string& request)>;

  explicit FakeRawServer(Script script);
  // A peer that accepts connections and never reads from them (a client's
  // sending then stalls once the socket buffers are full).
  static std::unique_ptr<FakeRawServer> never_reading();
  // A peer that reads a request's head, then closes without reading its body
  // or answering: a large body never all goes out.
  static std::unique_ptr<FakeRawServer> closing_after_head();
  // A peer that writes BYTES as soon as it takes a connection, without
  // waiting for the request, then closes (a client's TLS handshake meets a
  // plain answer).
  static std::unique_ptr<FakeRawServer> speaking_first(std::string bytes);
  ~FakeRawServer();
  FakeRawServer(const FakeRawServer&) = delete;
  FakeRawServer& operator=(const FakeRawServer&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  enum class Reading { whole_request, head_only, nothing, speaks_first };
  FakeRawServer(Script script, Reading reading);
};

// An HTTP/1.1 answer head with the given status line text ("200 OK") and
// header lines (each without its line end), ended by the blank line.
std::string raw_head(const std::string& status, const std::vector<std::string>& header_lines);

}  // namespace tarn::fakes
