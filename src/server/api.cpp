#include "server/api.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/files.hpp"
#include "core/utf8.hpp"
#include "platform/part_file.hpp"
#include "server/transfer.hpp"

namespace tarn {

struct ApiRequestAccess {
  static transfer::Wire wire(const ApiRequest& request, std::optional<std::string_view> body) {
    transfer::Wire wire;
    wire.method = request.method_;
    wire.url = request.url_;
    wire.headers = request.headers_;
    wire.token = request.token_;
    wire.body = body;
    wire.stop = request.stop_.get();
    wire.stop_grace = request.stop_grace_;
    return wire;
  }
  static const ApiAgent& agent(const ApiRequest& request) { return request.agent_; }
};

namespace {

// The words before why no answer came: a server that took no connection
// can't be reached; one that took it was reached, whatever came after.
std::string_view no_answer_prefix(RequestReach reach) {
  switch (reach) {
    case RequestReach::sent:
      return kNoAnswerCame;
    case RequestReach::connected:
      return kNotAllSent;
    default:
      return kUnreachable;
  }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool printable_header_value(std::string_view value) {
  for (char c : value) {
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  }
  return true;
}

std::optional<std::string> header_value(const std::vector<ApiHeader>& headers, std::string_view name) {
  const std::string* raw = transfer::find_header(headers, name);
  if (raw == nullptr) return std::nullopt;
  std::string value(trim_white_space(*raw));
  if (!printable_header_value(value)) return std::nullopt;
  return value;
}

// Digits only, one leading "+" allowed, no overflow.
std::optional<uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_u64(text);
}

// Collects the whole body up to CAP bytes as decoded, so a small compressed
// answer that inflates without end is dropped at the cap like a plain one.
class Collector : public transfer::Receiver {
 public:
  explicit Collector(uint64_t cap) : cap_(cap) {}
  bool head(const transfer::Head& head) override {
    auto text = header_value(head.headers, "content-length");
    auto announced = text ? parse_length(*text) : std::nullopt;
    if (announced && *announced > cap_) {
      over_cap_ = true;
      return false;
    }
    return true;
  }
  bool body(std::string_view bytes) override {
    if (body_.size() + bytes.size() > cap_) {
      over_cap_ = true;
      body_.clear();
      body_.shrink_to_fit();
      return false;
    }
    body_.append(bytes);
    return true;
  }
  std::string take() { return std::move(body_); }
  bool over_cap() const { return over_cap_; }

 private:
  uint64_t cap_;
  std::string body_;
  bool over_cap_ = false;
};

// A whole bound is given in whole seconds, rounded up: the time-out's words
// tell it in seconds, and a request cut there did take that long.
std::chrono::milliseconds in_whole_seconds(std::chrono::milliseconds bound) {
  return std::chrono::ceil<std::chrono::seconds>(bound);
}

// A JSON request's whole bound: the agent's, plus what its own body needs at the floor rate.
std::chrono::milliseconds json_bound(const ApiAgent& agent, uint64_t body_bytes) {
  const ApiTimeouts& t = agent.timeouts();
  return in_whole_seconds(t.whole + std::chrono::milliseconds(body_bytes * 1000 / std::max<uint64_t>(t.floor_rate, 1)));
}

// The whole bound of a download of at most CAP bytes; counted in seconds, as
// a cap of many GiB at a low floor rate would overflow milliseconds.
std::chrono::milliseconds download_bound(const ApiAgent& agent, uint64_t cap) {
  const ApiTimeouts& t = agent.timeouts();
  const uint64_t seconds = std::min<uint64_t>(cap / std::max<uint64_t>(t.floor_rate, 1) + 1, uint64_t{1} << 32);
  return in_whole_seconds(t.whole + std::chrono::seconds(seconds));
}

std::string too_large_text(uint64_t cap) { return "the server's answer is larger than " + size_text(cap); }

ApiOutcome outcome_of(transfer::Result result, Collector& collector) {
  std::string body = collector.take();
  ApiOutcome outcome;
  outcome.too_large = collector.over_cap();
  outcome.reach = result.reach;
  if (!result.answered) {
    outcome.transport_error = result.failure.value_or("no answer");
    return outcome;
  }
  outcome.status = result.head.status;
  outcome.headers = std::move(result.head.headers);
  outcome.body = std::move(body);
  outcome.body_error = std::move(result.failure);
  outcome.encoding_refused = result.encoding_refused;
  return outcome;
}

std::string error_status_text(const ApiOutcome& outcome) {
  if (!outcome.body_error && !outcome.too_large) {
    if (auto value = parse_json(outcome.body)) {
      if (auto text = json_text(*value, "error")) return *text;
    }
  }
  return "the server answered " + std::to_string(outcome.status);
}

std::string last_system_error_text() { return os_error_text(std::error_code(errno, std::system_category())); }

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes the body to the temporary file as it arrives, hashing and counting it.
// The temporary file is removed on every failure: nothing resumes it. It is
// this download's own while it runs: a second download of the same file fails
// at once rather than writing into it.
class DownloadSink : public transfer::Receiver {
 public:
  DownloadSink(const std::filesystem::path& destination, const DownloadProgress& progress, const DownloadCap& cap)
      : destination_(destination), temporary_(std::filesystem::path(destination).replace_extension("part")),
        progress_(progress), cap_(cap) {}

  bool head(const transfer::Head& head) override {
    status_ = head.status;
    if (head.status >= 400) return false;  // no such file: the body is not read
    if (auto text = header_value(head.headers, "content-length")) total_ = parse_length(*text);
    if (total_ && *total_ > cap_.bytes) {
      over_cap_ = true;  // refused before a byte is written
      return false;
    }
    return open();
  }

  bool body(std::string_view bytes) override {
    if (received_ + bytes.size() > cap_.bytes) {
      over_cap_ = true;
      return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_->stream()) != bytes.size()) {
      error_ = prefixed_error_text(path_text(temporary_), last_system_error_text());
      return false;
    }
    EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
    received_ += bytes.size();
    if (progress_) progress_(received_, total_);
    return true;
  }

  // After the exchange: closes, checks the length and puts the file in place.
  Result<Sha256> finish(const transfer::Result& result) {
    if (!result.answered) return discard(std::string(no_answer_prefix(result.reach)) + result.failure.value_or(""));
    if (status_ >= 400) return discard("the server has no such file (" + std::to_string(status_) + ")");
    if (over_cap_) {
      return discard("the server's file is larger than " + size_text(cap_.bytes) + ", " + std::string(cap_.whose) +
                     "; nothing was kept");
    }
    if (error_) return discard(*error_);
    // A body that ends short of its announced length is judged by the length check below;
    // without an announced length, only the transport's word tells that the body was cut.
    if (result.failure && !(result.short_body && total_)) return discard("the download broke off: " + *result.failure);
    if (!file_ && !open()) return discard(*error_);
    if (std::fflush(file_->stream()) != 0) {
      return discard(prefixed_error_text(path_text(temporary_), last_system_error_text()));
    }
    if (total_ && *total_ != received_) {
      return discard("the download broke off (" + std::to_string(received_) + " of " + std::to_string(*total_) +
                     " bytes)");
    }
    // Renamed over the old file in one step: there is always a whole file at the destination.
    if (std::error_code error = file_->put_in_place(destination_)) {
      return discard(prefixed_error_text(destination_, error));
    }
    file_.reset();
    Sha256 sha{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_.get(), sha.data(), &length);
    return sha;
  }

 private:
  // Closes and removes the temporary file, whatever stage it reached, and fails with MESSAGE.
  // A name this download never took (another download's) is left alone.
  Result<Sha256> discard(std::string message) {
    file_.reset();
    return Result<Sha256>::failure(std::move(message));
  }

  bool open() {
    auto parent = destination_.parent_path();
    if (Status made = parent.empty() ? Status::success() : make_folders(parent); !made) {
      error_ = made.error();
      return false;
    }
    // Not inherited: a program started meanwhile must not hold the file open once it is in place.
    auto part = platform::PartFile::create(temporary_);
    if (!part) {
      error_ = prefixed_error_text(path_text(temporary_), part.error());
      return false;
    }
    file_ = std::move(part.value());
    digest_.reset(EVP_MD_CTX_new());
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
      error_ = "SHA-256 is not available";
      return false;
    }
    return true;
  }

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  const DownloadProgress& progress_;
  std::unique_ptr<platform::PartFile> file_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  DownloadCap cap_;
  bool over_cap_ = false;
  int status_ = 0;
  std::optional<uint64_t> total_;
  uint64_t received_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

Result<ApiAgent> api_agent(std::string_view server, std::string_view pin, const ApiTimeouts& timeouts) {
  std::string_view base = trim_white_space(server);
  while (base.ends_with('/')) base.remove_suffix(1);
  ApiAgent agent;
  agent.base_ = std::string(base);
  agent.timeouts_ = timeouts;
  if (base.size() >= 8 && base.starts_with("https://")) {
    auto bytes = hex_decode(pin);
    if (!bytes || bytes->size() != 32) return Result<ApiAgent>::failure(std::string(kBadPin));
    Sha256 sha{};
    std::copy(bytes->begin(), bytes->end(), sha.begin());
    agent.pin_ = sha;
    return agent;
  }
  if (is_plain_loopback_address(base)) return agent;
  return Result<ApiAgent>::failure(std::string(kNeedsHttps));
}

bool is_plain_loopback_address(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  if (!address.starts_with(kScheme)) return false;
  std::string_view rest = address.substr(kScheme.size());
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    std::string_view after = rest.substr(host.size());
    if (after.empty() || after.front() == '/') return true;
    if (after.front() != ':') return false;
    // ":port" must be digits that end the authority, so "127.0.0.1:80@elsewhere" never passes.
    size_t digits = 1;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    if (digits == 1 || digits > 6) return false;
    return digits == after.size() || after[digits] == '/';
  }
  return false;
}

std::optional<std::string> ApiOutcome::header(std::string_view name) const { return header_value(headers, name); }

ApiRequest& ApiRequest::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

ApiRequest& ApiRequest::stop_on(std::shared_ptr<std::atomic<bool>> flag) {
  return stop_on(std::move(flag), std::chrono::milliseconds(0));
}

ApiRequest& ApiRequest::stop_on(std::shared_ptr<std::atomic<bool>> flag, std::chrono::milliseconds grace) {
  stop_ = std::move(flag);
  stop_grace_ = grace;
  return *this;
}

ApiRequest& ApiRequest::within(std::chrono::milliseconds bound) {
  within_ = bound;
  return *this;
}

ApiOutcome ApiRequest::send(std::optional<std::string_view> body) const {
  Collector collector(kJsonAnswerCap);
  transfer::Wire wire = ApiRequestAccess::wire(*this, body);
  wire.within = json_bound(agent_, body ? body->size() : 0);
  if (within_) wire.within = std::min(*wire.within, *within_);
  auto result = transfer::exchange(agent_, wire, collector);
  return outcome_of(std::move(result), collector);
}

ApiRequest api_prepare(const ApiAgent& agent, std::string_view method, std::string_view path,
                       std::optional<std::string_view> token) {
  ApiRequest request;
  request.agent_ = agent;
  request.method_ = std::string(method);
  request.url_ = agent.base() + std::string(path);
  if (token) request.token_ = std::string(*token);
  return request;
}

Result<Json> api_error_text(const ApiOutcome& outcome) {
  if (outcome.transport_error) {
    return Result<Json>::failure(std::string(no_answer_prefix(outcome.reach)) + *outcome.transport_error);
  }
  if (outcome.status >= 400) return Result<Json>::failure(error_status_text(outcome));
  if (outcome.too_large) return Result<Json>::failure(too_large_text(kJsonAnswerCap));
  if (outcome.encoding_refused) return Result<Json>::failure(*outcome.body_error);
  if (outcome.body_error) return Result<Json>::failure("the server's answer: " + *outcome.body_error);
  auto value = parse_json(outcome.body);
  if (!value) return Result<Json>::failure(std::string(kAnswerUnreadable));
  return std::move(*value);
}

Result<Json> api_request(const ApiAgent& agent, std::string_view method, std::string_view path,
                         std::optional<std::string_view> token, const std::optional<Json>& body,
                         std::shared_ptr<std::atomic<bool>> stop) {
  return api_request_answer(agent, method, path, token, body, std::move(stop)).result;
}

ApiAnswer api_request_answer(const ApiAgent& agent, std::string_view method, std::string_view path,
                             std::optional<std::string_view> token, const std::optional<Json>& body,
                             std::shared_ptr<std::atomic<bool>> stop) {
  ApiRequest request = api_prepare(agent, method, path, token);
  request.stop_on(std::move(stop));
  ApiOutcome outcome;
  if (body) {
    request.header("Content-Type", "application/json");
    outcome = request.send(dump_compact(*body));
  } else {
    outcome = request.send();
  }
  return api_answer_of(outcome);
}

ApiAnswer api_answer_of(const ApiOutcome& outcome) {
  ApiAnswer answer{api_error_text(outcome), outcome.transport_error ? 0 : outcome.status, outcome.reach,
                   outcome.transport_error};
  if (answer.result || outcome.transport_error || outcome.status >= 400) return answer;
  // An answer that began well: its body broke off, or it can't be read.
  if (outcome.body_error && !outcome.too_large && !outcome.encoding_refused) {
    answer.answer_broke = outcome.body_error;
  } else {
    answer.answer_unreadable = true;
  }
  return answer;
}

Result<Json> api_upload(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                        std::string_view bytes, std::shared_ptr<std::atomic<bool>> stop) {
  return api_upload_answer(agent, path, token, bytes, std::move(stop)).result;
}

ApiAnswer api_upload_answer(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                            std::string_view bytes, std::shared_ptr<std::atomic<bool>> stop) {
  ApiRequest request = api_prepare(agent, "POST", path, token);
  request.header("Content-Type", "application/octet-stream");
  request.stop_on(std::move(stop));
  transfer::Wire wire = ApiRequestAccess::wire(request, bytes);
  wire.within = json_bound(agent, bytes.size());
  wire.keep_pace = true;
  Collector collector(kJsonAnswerCap);
  auto result = transfer::exchange(agent, wire, collector);
  return api_answer_of(outcome_of(std::move(result), collector));
}

Result<Sha256> api_download(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                            const std::filesystem::path& destination, const DownloadProgress& progress,
                            const DownloadCap& cap, std::shared_ptr<std::atomic<bool>> stop) {
  ApiRequest request = api_prepare(agent, "GET", path, token);
  request.stop_on(std::move(stop));
  transfer::Wire wire = ApiRequestAccess::wire(request, std::nullopt);
  // A compressed answer would make the bytes stored differ from the length announced.
  wire.identity = true;
  wire.keep_pace = true;
  wire.within = download_bound(agent, cap.bytes);
  DownloadSink sink(destination, progress, cap);
  auto result = transfer::exchange(agent, wire, sink);
  return sink.finish(result);
}

Result<BytesAnswer> api_get_bytes(const ApiAgent& agent, std::string_view path, std::optional<std::string_view> token,
                                  std::span<const std::string> header_names, std::shared_ptr<std::atomic<bool>> stop,
                                  uint64_t cap) {
  ApiRequest request = api_prepare(agent, "GET", path, token);
  request.stop_on(std::move(stop));
  cap = std::min(cap, kBytesCap);
  Collector collector(cap);
  transfer::Wire wire = ApiRequestAccess::wire(request, std::nullopt);
  wire.keep_pace = true;
  auto result = transfer::exchange(agent, wire, collector);
  ApiOutcome outcome = outcome_of(std::move(result), collector);
  if (outcome.transport_error) {
    return Result<BytesAnswer>::failure(std::string(no_answer_prefix(outcome.reach)) + *outcome.transport_error);
  }
  if (outcome.status >= 400) return Result<BytesAnswer>::failure(error_status_text(outcome));
  if (outcome.too_large) return Result<BytesAnswer>::failure(too_large_text(cap));
  if (outcome.encoding_refused) return Result<BytesAnswer>::failure(*outcome.body_error);
  if (outcome.body_error) return Result<BytesAnswer>::failure("the download broke off: " + *outcome.body_error);
  BytesAnswer answer;
  for (const auto& name : header_names) answer.headers.push_back(outcome.header(name));
  answer.body = std::move(outcome.body);
  return answer;
}

std::string server_host(const ApiAgent& agent) { return server_host_of(agent.base()); }

std::string server_host_of(std::string_view base) {
  auto scheme = base.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = base.substr(scheme + 3);
  if (auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  if (rest.starts_with('[')) return std::string(rest);
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::string(rest);
  return std::string(rest.substr(0, colon));
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
  }
  return bytes;
}

}  // namespace tarn
