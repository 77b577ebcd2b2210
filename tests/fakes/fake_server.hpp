// The fake project server: an in-process HTTP or HTTPS server on 127.0.0.1
// that tests give routes with real state. It records every request and can
// script the faults a real server or network shows: error statuses, HTML and
// non-JSON bodies, redirects, chunked and gzip answers, silences and held
// long polls. Feature tests add their routes (lobbies, queue, vault, live
// replays...) with on() / on_match(), keeping their state in the test.
//
//   FakeServer server(FakeServer::Https);
//   server.on("GET", "/api/v1/status", [](const FakeRequest&) { return FakeResponse::json({{"online", 3}}); });
//   point_project_at(project, server);   // online.json with its address and pin
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace tarn::fakes {

// A certificate and key made in this process (OpenSSL, EC P-256), with the
// SHA-256 of its DER bytes: the pin a launcher must be given to accept it.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::string pin;  // 64 lower-case hex digits
};

// Made once per test program, on first use.
const TestCertificate& server_certificate();   // self-signed, valid now
const TestCertificate& other_certificate();    // another one: the wrong pin for server_certificate
const TestCertificate& expired_certificate();  // self-signed, valid only in the past

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target before any "?"
  std::string query;   // the raw text after "?", or ""
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::vector<std::string> captures;  // groups of an on_match pattern

  // The first header of NAME (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The token of "Authorization: Bearer TOKEN".
  std::optional<std::string> bearer() const;
  // The first query parameter of NAME, percent-decoded.
  std::optional<std::string> param(std::string_view name) const;
  // The body as JSON, when it is one.
  std::optional<Json> json() const;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  // How the answer travels.
  bool chunked = false;  // chunked transfer coding, no Content-Length
  bool unsized = false;   // no Content-Length and no chunks: the body ends with the connection
  bool gzip = false;     // the body gzip-compressed, with "Content-Encoding: gzip"
  std::chrono::milliseconds delay{0};  // silence before the answer's head
  // Silence after the first stall_after bytes of the body (nothing when npos).
  size_t stall_after = static_cast<size_t>(-1);
  std::chrono::milliseconds stall{0};
  // A hold: after the first hold_after bytes of the body the answer waits, as
  // a handler in hold() does (wait_for_holds counts it), until release() or
  // the server's end. A transfer the test keeps open for as long as it needs.
  size_t hold_after = static_cast<size_t>(-1);
  // A reset: after the first reset_after bytes of the body the connection is
  // reset (TCP RST) instead of going on, as when a server or a router in
  // between drops it. With chunked or without a length the client cannot
  // tell it from the end by the body's framing alone. Taken after any stall.
  size_t reset_after = static_cast<size_t>(-1);
  // A trickle: after the head, the body goes out one byte per interval (a
  // hostile or broken server that never quite stops).
  std::chrono::milliseconds trickle{0};
  // A bomb: the body is this many zero bytes in place of `body`, made as they
  // are sent and never held whole (with gzip, compressed on the fly, so a few
  // MiB on the wire inflate to GiB). Sent without a length, to the close.
  uint64_t bomb = 0;

  static FakeResponse json(const Json& value, int status = 200);
  // {"error": TEXT} with STATUS: the server's own sentence for the player.
  static FakeResponse error(int status, std::string_view text);
  static FakeResponse text(int status, std::string body, std::string content_type = "text/html");
  static FakeResponse bytes(std::string body, std::string content_type = "application/octet-stream");
  static FakeResponse redirect(int status, std::string location);
  // BYTES zero bytes, plain or gzip-compressed (see `bomb`).
  static FakeResponse zero_bomb(uint64_t bytes, bool gzip);
  // BODY sent without a length (to the close, as "Connection: close"), reset
  // after AFTER bytes or stalled there for STALL: the two ways a download
  // breaks off that its length would not show.
  static FakeResponse reset(std::string body, size_t after);
  static FakeResponse stalled(std::string body, size_t after, std::chrono::milliseconds stall);
  // BODY with its length, held after AFTER bytes until release() (see hold_after).
  static FakeResponse held(std::string body, size_t after);
  // A head that announces LENGTH bytes, then BODY and the close: a server
  // that claims a size without the cost of sending it.
  static FakeResponse announcing(uint64_t length, std::string body = "");
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeServer {
 public:
  enum Scheme { Http, Https };

  // Starts listening on 127.0.0.1 at a free port. An HTTPS server presents CERTIFICATE.
  explicit FakeServer(Scheme scheme = Http, const TestCertificate& certificate = server_certificate());
  // The same on the IPv6 loopback address ::1 when AT says so (for addresses
  // written in brackets, "https://[::1]:PORT").
  enum Loopback { Ipv4Loopback, Ipv6Loopback };
  FakeServer(Scheme scheme, Loopback at, const TestCertificate& certificate = server_certificate());
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" ("[::1]" in place of 127.0.0.1 on IPv6).
  std::string url() const;
  // The pin of the certificate it presents ("" for plain HTTP).
  std::string pin() const;

  // Routes: the exact path (the query is not part of it), or a regular
  // expression over the whole path whose groups land in FakeRequest::captures.
  // A later route for the same method and path replaces an earlier one.
  // Requests that match no route get 404 with an empty body.
  void on(std::string method, std::string path, FakeHandler handler);
  void on_match(std::string method, std::string pattern, FakeHandler handler);
  // A route that always gives the same answer.
  void answer(std::string method, std::string path, FakeResponse response);

  // Every request received, in order of arrival.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(std::string_view path) const;
  size_t request_count() const;
  // Waits until COUNT requests have arrived in all; false after TIMEOUT.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

  // For handlers that hold a request (long polls, silences): waits until
  // release() is called, the server stops, or TIMEOUT passes. True when released.
  bool hold(std::chrono::milliseconds timeout);
  // Releases every handler holding now.
  void release();
  // Waits until COUNT handlers are holding; false after TIMEOUT.
  bool wait_for_holds(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the project's launcher/online.json naming SERVER's address and pin.
void point_project_at(const std::filesystem::path& project, const FakeServer& server);
void write_online_config(const std::filesystem::path& project, std::string_view server, std::string_view pin);
// Writes the project's launcher/account.json as a sign-in would.
void write_account(const std::filesystem::path& project, std::string_view name, std::string_view token,
                   const Json& id = 1);

// gzip of BYTES (for scripted answers and checks).
std::string gzip_bytes(std::string_view bytes);

}  // namespace tarn::fakes
