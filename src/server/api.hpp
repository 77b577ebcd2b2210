// The client of the project's server: one ApiAgent per job, built from the
// server's base address and the pinned certificate fingerprint, and blocking
// operations on it. Every failure is a text: the client's own are lower-case
// clauses without a final stop that the caller puts into its own sentence; a
// text that the server sends in its "error" key passes through unchanged.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace tarn {

// The first three bound one wait each; the rest bound a whole request, so a
// server that trickles a byte now and then cannot hold one for ever: a JSON
// request must end within `whole` (plus the time its own body needs at the
// floor rate), and a transfer (download, upload, bytes) must move at least
// `floor_rate` bytes a second over every stretch of `floor_window`; an upload
// also ends within `whole` plus its size at the floor rate. A whole bound is
// rounded up to whole seconds. Tests shorten them.
struct ApiTimeouts {
  std::chrono::milliseconds connect{10'000};  // until the connection (and its TLS handshake) stands
  std::chrono::milliseconds read{45'000};     // each wait for data from the server
  std::chrono::milliseconds write{60'000};    // each wait for the server to take what is sent
  std::chrono::milliseconds whole{60'000};    // a JSON request, held long polls (20 to 25 s) included
  uint64_t floor_rate = 4096;                 // bytes a second: below any line one can play online on
  std::chrono::seconds floor_window{30};      // rides out a stall of a few seconds (curl counts whole seconds)
};

// The largest answer a JSON request takes, counted after decompression: far
// above any answer the server gives, far below what would hurt the machine.
inline constexpr uint64_t kJsonAnswerCap = uint64_t{16} << 20;

using Sha256 = std::array<uint8_t, 32>;

class ApiAgent {
 public:
  // The configured address without surrounding white space and without any
  // trailing "/"; request paths are appended to it verbatim.
  const std::string& base() const { return base_; }
  // The fingerprint every TLS connection must present (https agents only).
  const std::optional<Sha256>& pin() const { return pin_; }
  const ApiTimeouts& timeouts() const { return timeouts_; }

 private:
  friend Result<ApiAgent> api_agent(std::string_view server, std::string_view pin, const ApiTimeouts& timeouts);
  std::string base_;
  std::optional<Sha256> pin_;
  ApiTimeouts timeouts_;
};

inline constexpr std::string_view kNeedsHttps = "the server must be reached over HTTPS";
inline constexpr std::string_view kBadPin = "the server's certificate fingerprint is missing or not 64 hex digits";
inline constexpr std::string_view kPinRefused =
    "this isn't the game server this launcher knows (its certificate differs)";
inline constexpr std::string_view kUnreachable = "the server can't be reached: ";
// A server that took the connection but not the whole request, and one that
// took the whole request but gave no answer: it was reached, so neither says
// it can't be.
inline constexpr std::string_view kNotAllSent = "the request didn't all reach the server: ";
inline constexpr std::string_view kNoAnswerCame = "the server's answer didn't come: ";
// An answer that came whole but isn't JSON (a portal's or a proxy's page):
// the JSON reader's own words name its internals, never the player's fault.
inline constexpr std::string_view kAnswerUnreadable = "the server's answer isn't one the launcher can read";
// How the error of a request that its stop flag ended ends (before or after the answer's head).
inline constexpr std::string_view kRequestStopped = "the request was stopped";

// An "https://" address needs a pin of 64 hex digits; plain http is taken only
// for this computer (127.0.0.1, localhost or [::1], then ":port", "/" or the
// end), and the pin is then not read.
Result<ApiAgent> api_agent(std::string_view server, std::string_view pin, const ApiTimeouts& timeouts = {});

// True for a plain-http address that names this computer and nothing else.
bool is_plain_loopback_address(std::string_view address);

// How far a request got before it ended: the client refused it before
// trying (it could not start, or the request can't be carried), no
// connection to the server could be made (the server can't be reached), a
// connection stood but the request did not all go out, or every byte of it
// went out (whatever then came back, or didn't).
enum class RequestReach { not_tried, not_connected, connected, sent };

// One header of an answer, as the server sent it.
struct ApiHeader {
  std::string name;
  std::string value;  // everything after the ":" of its line
};

// What came of one sent request.
struct ApiOutcome {
  std::optional<std::string> transport_error;  // set: no answer came (the client's description)
  int status = 0;                              // the answer's HTTP status
  std::vector<ApiHeader> headers;              // the answer's headers, in order
  std::string body;                            // the whole body (decoded when it came compressed)
  std::optional<std::string> body_error;       // set: the body could not be read whole
  bool too_large = false;                      // the body went past kJsonAnswerCap and was dropped
  bool encoding_refused = false;               // the body came in an encoding not taken (body_error says which)
  RequestReach reach = RequestReach::not_connected;  // how far the request got

  // The first header of NAME (ASCII case ignored), trimmed; absent when there
  // is none or its value holds anything but a tab or printable ASCII.
  std::optional<std::string> header(std::string_view name) const;
};

// A request ready to send: base + path, the method, and with a token the
// header "Authorization: Bearer TOKEN" (sent to the first address only, never
// across a redirect). Callers may add headers before sending.
class ApiRequest {
 public:
  ApiRequest& header(std::string name, std::string value);
  // A raised FLAG ends the request while it waits (the failure "the server
  // can't be reached: the request was stopped"); a held long poll ends at once.
  ApiRequest& stop_on(std::shared_ptr<std::atomic<bool>> flag);
  // As above, but the request goes on for GRACE after the flag is raised (or
  // after it starts, when the flag was raised already) before it ends.
  ApiRequest& stop_on(std::shared_ptr<std::atomic<bool>> flag, std::chrono::milliseconds grace);
  // Ends the whole request within BOUND when that is shorter than the
  // agent's own bound: a request that only tells the server something and
  // must not hold its caller for long.
  ApiRequest& within(std::chrono::milliseconds bound);

  // Sends the request (with BODY when given, else with none) and reads the
  // whole answer, within the agent's whole-request bound and kJsonAnswerCap.
  ApiOutcome send(std::optional<std::string_view> body = std::nullopt) const;

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }

 private:
  friend ApiRequest api_prepare(const ApiAgent&, std::string_view, std::string_view, std::optional<std::string_view>);
  friend struct ApiRequestAccess;
  ApiAgent agent_;
  std::string method_;
  std::string url_;
  std::optional<std::string> token_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::chrono::milliseconds stop_grace_{0};
  std::optional<std::chrono::milliseconds> within_;
};

ApiRequest api_prepare(const ApiAgent& agent, std::string_view method, std::string_view path,
                       std::optional<std::string_view> token = std::nullopt);

// The one answer rule: the JSON of an answer below 400; otherwise the error
// text ("the server can't be reached: …" when no connection stood, "the
// request didn't all reach the server: …", "the server's answer didn't
// come: …", the answer's JSON "error" string, "the server answered N", or
// "the server's answer: …").
Result<Json> api_error_text(const ApiOutcome& outcome);

// A JSON request: the body, when given, is sent as JSON. STOP as for ApiRequest::stop_on.
Result<Json> api_request(const ApiAgent& agent, std::string_view method, std::string_view path,
                         std::optional<std::string_view> token = std::nullopt,
                         const std::optional<Json>& body = std::nullopt,
                         std::shared_ptr<std::atomic<bool>> stop = nullptr);

// What a JSON request came to, with the answer's HTTP status beside it (0
// when no answer came) and how far the request got: for a caller that tells
// failures apart by status, or a request the server has from one it never
// got whole.
struct ApiAnswer {
  Result<Json> result;
  int status = 0;
  RequestReach reach = RequestReach::not_connected;
  // Set when no answer came at all: why, in the words that follow kUnreachable.
  std::optional<std::string> no_answer = std::nullopt;
  // Set when an answer below 400 began but the launcher couldn't take it:
  // its body broke off (why, as a clause), or it came whole and can't be read.
  std::optional<std::string> answer_broke = std::nullopt;
  bool answer_unreadable = false;
};
ApiAnswer api_request_answer(const ApiAgent& agent, std::string_view method, std::string_view path,
                             std::optional<std::string_view> token = std::nullopt,
                             const std::optional<Json>& body = std::nullopt,
                             std::shared_ptr<std::atomic<bool>> stop = nullptr);

// POST of BYTES as "application/octet-stream", held to the floor rate and
// to a whole-request bound scaled to its size. STOP as for ApiRequest::stop_on.
Result<Json> api_upload(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                        std::string_view bytes, std::shared_ptr<std::atomic<bool>> stop = nullptr);
// The same, with the answer's status and how far the request got.
ApiAnswer api_upload_answer(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                            std::string_view bytes, std::shared_ptr<std::atomic<bool>> stop = nullptr);
// What a sent request came to, as api_error_text reads it, with its status and reach.
ApiAnswer api_answer_of(const ApiOutcome& outcome);

// Bytes received so far, and the announced total when the answer gave one.
using DownloadProgress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

// The most a download takes, and whose limit it is: a refusal reads "the
// server's file is larger than {size}, {whose}; nothing was kept".
struct DownloadCap {
  uint64_t bytes = 0;
  std::string_view whose = "more than this launcher takes for it";
};

// GET of PATH into DESTINATION through a temporary file (the destination's
// extension replaced by "part"); answers the SHA-256 of what was written.
// The destination is replaced only once the whole body has arrived and matched
// its announced length. The server is asked not to compress the answer.
// A larger answer than CAP (announced or received) is refused. Every failure
// (refused, broken off, stalled, a full disk, a short body) removes the
// temporary file: a later download starts it afresh anyway. Held to the floor
// rate, and ended as a whole once the agent's whole bound plus CAP at the
// floor rate has passed. STOP as for ApiRequest::stop_on.
// The temporary file is this download's alone: a link found at its name is
// removed, never written through, and while another download (here or in
// another launcher) writes it, this one fails with "{temporary}: another
// download of this file is under way". The finished file is renamed over the
// destination, which is never removed first.
Result<Sha256> api_download(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                            const std::filesystem::path& destination, const DownloadProgress& progress,
                            const DownloadCap& cap, std::shared_ptr<std::atomic<bool>> stop = nullptr);

// A body held in memory, with the answer headers that were asked for.
struct BytesAnswer {
  std::string body;
  std::vector<std::optional<std::string>> headers;  // in the order asked; see ApiOutcome::header
};

inline constexpr uint64_t kBytesCap = 64ull << 20;

// GET of PATH as bytes (at most CAP, never above 64 MiB: a larger answer
// fails, it is never cut), held to the floor rate. STOP as for ApiRequest::stop_on.
Result<BytesAnswer> api_get_bytes(const ApiAgent& agent, std::string_view path,
                                  std::optional<std::string_view> token, std::span<const std::string> header_names,
                                  std::shared_ptr<std::atomic<bool>> stop = nullptr, uint64_t cap = kBytesCap);

// The host of the agent's base: without the port unless it is a bracketed IPv6 address.
std::string server_host(const ApiAgent& agent);
std::string server_host_of(std::string_view base);

// Pairs of hex digits (either case) as bytes; none for an odd length or a
// character that is not a hex digit. White space around the text is ignored.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);

// Lower-case hex of a digest or any other bytes.
inline std::string hex_lower(std::span<const uint8_t> bytes) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarn
