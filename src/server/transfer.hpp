// The exchange under every operation of the server client: one request on
// libcurl, followed through at most five redirects, with the pin check, the
// per-wait time-outs and the answer's head and body handed to a receiver.
// Internal to the server client.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/api.hpp"

namespace tarn::transfer {

struct Head {
  int status = 0;
  std::vector<ApiHeader> headers;
};

// Where the final answer goes. Redirects never reach it.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The final answer's head arrived; false stops the exchange unread.
  virtual bool head(const Head& head) = 0;
  // One piece of the body; false stops the exchange.
  virtual bool body(std::string_view bytes) = 0;
};

struct Wire {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> token;  // sent as a bearer token to the first address only
  std::optional<std::string_view> body;
  bool identity = false;  // ask for the answer uncompressed and decode nothing
  // When set and raised, the exchange ends within a fraction of a second as
  // a failure, even while the server holds the answer back.
  const std::atomic<bool>* stop = nullptr;
  // How long the stop flag may stay raised before it ends the exchange: a
  // request worth finishing after a stop (and bounded by this) goes on that long.
  std::chrono::milliseconds stop_grace{0};
  // When set, the whole exchange (redirects included) ends as a failure once this has passed.
  std::optional<std::chrono::milliseconds> within;
  // When set, less than the agent's floor rate over its floor window ends the exchange.
  bool keep_pace = false;
};

inline constexpr std::string_view kStopped = kRequestStopped;

struct Result {
  bool answered = false;  // the final answer's head reached the receiver
  Head head;
  bool stopped = false;   // the receiver stopped the exchange
  // When not answered: why no answer came. When answered: why the body broke off.
  std::optional<std::string> failure;
  bool short_body = false;  // answered, and the body ended before its announced length
  // Answered in an encoding not taken: the head is in HEAD, the body was not read.
  bool encoding_refused = false;
  // How far the request (of the last address tried) got.
  RequestReach reach = RequestReach::not_connected;
};

Result exchange(const ApiAgent& agent, const Wire& wire, Receiver& receiver);

// The first header of NAME (ASCII case ignored) as sent, or none.
const std::string* find_header(const std::vector<ApiHeader>& headers, std::string_view name);

}  // namespace tarn::transfer
