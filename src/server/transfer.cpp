#include "server/transfer.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace tarn::transfer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
constexpr long kReceiveBuffer = 256 * 1024;  // each piece written, hashed and counted at once
constexpr long kStopCheckMs = 200;  // how soon a raised stop flag ends a held request
// Encodings whose decoding needs only a small fixed window, so the bytes
// decoded can be counted and capped as they come. Brotli and zstd may ask the
// decoder for windows of many MiB before a byte is counted: never accepted.
constexpr const char* kAcceptedEncodings = "gzip, deflate";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ---- The pin: the SHA-256 of the end-entity certificate's DER bytes, and nothing else.

struct PinCheck {
  Sha256 expected{};
  bool refused = false;
};

int pin_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Runs in every handshake of a pinned agent. Chain, name and dates are not
// examined; the handshake signatures are still checked by OpenSSL against the
// accepted certificate's key.
int pinned_cert_check(int /*preverified*/, X509_STORE_CTX* store) {
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* check = ssl == nullptr ? nullptr : static_cast<PinCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pin_index()));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool match = check != nullptr && cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1 &&
               length == check->expected.size() && std::memcmp(digest, check->expected.data(), length) == 0;
  if (match) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (check != nullptr) check->refused = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode install_pin(CURL*, void* ssl_ctx, void* data) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_ex_data(ctx, pin_index(), data) != 1) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, pinned_cert_check);
  return CURLE_OK;
}

// ---- One request to one address.

struct Hop {
  explicit Hop(Receiver& r) : receiver(r) {}
  Receiver& receiver;
  Head head;                 // the head being read (interim answers are dropped)
  bool head_closed = false;  // the final head has been read; what follows is body or trailers
  bool answered = false;     // the final head was read (and went to the receiver unless its encoding was refused)
  bool redirecting = false;  // the final head is a redirect to follow; its body is dropped
  std::string location;
  bool stopped = false;  // the receiver said stop
  bool connected = false;
  bool received = false;  // any byte of the answer arrived
  bool decoding = false;  // the wire asked for compressed answers, so curl decodes them
  std::optional<std::string> refused_encoding;  // the final answer came in an encoding not taken
  Clock::time_point last_activity = Clock::now();
  PinCheck pin;
};

// The first coding of the answer's Content-Encoding that is not one we take, if any.
std::optional<std::string> unaccepted_coding(const std::vector<ApiHeader>& headers) {
  for (const auto& header : headers) {
    if (!ascii_equal_ignoring_case(header.name, "content-encoding")) continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view coding = trim_blanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty()) continue;
      bool taken = false;
      for (std::string_view known : {"gzip", "x-gzip", "deflate", "identity"}) {
        taken = taken || ascii_equal_ignoring_case(coding, known);
      }
      if (!taken) return std::string(coding.substr(0, 40));
    }
  }
  return std::nullopt;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int status_of(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  hop->last_activity = Clock::now();
  hop->received = true;
  if (hop->head_closed) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    hop->head = Head{};
    hop->head.status = status_of(line);
    return n;
  }
  if (line.empty()) {
    if (hop->head.status >= 100 && hop->head.status < 200) return n;  // an interim answer
    hop->head_closed = true;
    if (hop->decoding) {
      if (auto refused = unaccepted_coding(hop->head.headers)) {
        // The server did answer: its head is reported, its body is never read.
        hop->refused_encoding = std::move(refused);
        hop->answered = true;
        return 0;
      }
    }
    if (is_redirect(hop->head.status)) {
      if (const std::string* location = find_header(hop->head.headers, "location")) {
        hop->redirecting = true;
        hop->location = std::string(trim_blanks(*location));
        return n;
      }
    }
    hop->answered = true;
    if (!hop->receiver.head(hop->head)) {
      hop->stopped = true;
      return 0;
    }
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation line
    if (!hop->head.headers.empty()) hop->head.headers.back().value += " " + std::string(trim_blanks(line));
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  hop->head.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  hop->last_activity = Clock::now();
  hop->received = true;
  if (!hop->answered) return n;  // the body of a redirect being followed
  if (!hop->receiver.body(std::string_view(data, n))) {
    hop->stopped = true;
    return 0;
  }
  return n;
}

// Called once the connection (with its TLS handshake) stands: the waits for
// data start counting from here; before it, the connect time-out rules.
int on_connected(void* user, char*, char*, int, int) {
  auto* hop = static_cast<Hop*>(user);
  hop->connected = true;
  hop->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

// A whole request's bound, told in whole seconds (rounded up): its callers
// give it so, and a body's allowance never shows as milliseconds.
std::string whole_bound_text(std::chrono::milliseconds bound) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(bound).count()) + " s";
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Why an exchange failed, in the launcher's own words: one wording for each
// way a server can't be reached, whichever request met it. The client's own
// texts name its internals and change with its version. Each reads after
// "the server can't be reached: " and after "the download broke off: ".
std::string failure_text(CURLcode code, long os_error, bool connected, const ApiTimeouts& timeouts) {
  if (is_tls_failure(code)) return "the secure connection couldn't be set up";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "its name wasn't found";
    case CURLE_COULDNT_CONNECT:
      if (os_error == ECONNREFUSED) return "it refused the connection";
      if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return "no route leads to it";
      return "no connection could be made";
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? "timed out" : "timed out: no connection within " + wait_text(timeouts.connect);
    case CURLE_GOT_NOTHING:
      return "it closed the connection without answering";
    case CURLE_SEND_ERROR:
      return "the connection was cut while the request went out";
    case CURLE_RECV_ERROR:
      return "the connection was cut";
    case CURLE_PARTIAL_FILE:
      return "the connection closed before the whole answer came";
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer in HTTP/0.9, or no HTTP at all
      if (connected) return "its answer isn't HTTP";
      return "its address can't be read";
    case CURLE_URL_MALFORMAT:
      return "its address can't be read";
    case CURLE_WEIRD_SERVER_REPLY:
      return "its answer isn't HTTP";
    case CURLE_BAD_CONTENT_ENCODING:
      return "its answer couldn't be decoded";
    case CURLE_OUT_OF_MEMORY:
      return "this computer ran out of memory";
    default:
      return "the connection failed (code " + std::to_string(static_cast<int>(code)) + ")";
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct HopRequest {
  const std::string& url;
  const std::string& method;
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::optional<std::string>& token;  // none after a redirect
  std::optional<std::string_view> body;
  bool identity;
  const std::atomic<bool>* stop;
  std::chrono::milliseconds stop_grace;
  std::optional<Clock::time_point>& stop_seen;  // when the exchange first saw the stop raised
  std::optional<Clock::time_point> deadline;  // of the whole exchange
  std::chrono::milliseconds within{0};        // the bound that set it, for the message
  bool keep_pace;
};

struct HopEnd {
  std::optional<std::string> failure;  // why it did not end well
  bool short_body = false;             // the connection closed before the announced length
  RequestReach reach = RequestReach::not_connected;
};

// How far the request of E got: curl times the connection only once it
// stood, and counts the head's bytes as issued and the body's as uploaded.
RequestReach reach_of(CURL* e, bool connected, curl_off_t body_size) {
  curl_off_t connect_us = 0;
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us);
  if (!connected && connect_us <= 0) return RequestReach::not_connected;
  long issued = 0;
  curl_off_t uploaded = 0;
  curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &issued);
  curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  return issued > 0 && uploaded >= body_size ? RequestReach::sent : RequestReach::connected;
}

// Runs one request to the end.
HopEnd run_hop(const ApiAgent& agent, const HopRequest& request, Hop& hop) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return {"the HTTPS client could not start", false, RequestReach::not_tried};
  CURL* e = easy.get();

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");  // never a proxy from the environment
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.timeouts().connect.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  // A resumed TLS session skips the certificate callback: every connection must show its certificate.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (agent.pin()) {
    hop.pin.expected = *agent.pin();
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, install_pin);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &hop.pin);
  }

  // A token is never sent cut short or with a header of its own behind it (a sign-in kept by an older launcher).
  if (request.token && request.token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return {"the stored sign-in holds a line break or NUL, which a request can't carry", false, RequestReach::not_tried};
  }
  curl_slist* raw_list = nullptr;
  auto add = [&](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
  std::unique_ptr<curl_slist, ListDeleter> list_guard;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (ascii_equal_ignoring_case(name, "content-type")) has_content_type = true;
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (request.token) add("Authorization: Bearer " + *request.token);
  add("Expect:");  // send the body at once, never wait for "100 Continue"
  if (request.identity) {
    add("Accept-Encoding: identity");  // and nothing is decoded: the bytes stored are the bytes sent
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
    hop.decoding = true;
  }
  const ApiTimeouts& timeouts = agent.timeouts();
  if (request.keep_pace) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(timeouts.floor_rate));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, timeouts.floor_window.count())));
  }

  curl_off_t body_size = 0;
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body || request.method == "POST") {
      std::string_view body = request.body.value_or(std::string_view());
      body_size = static_cast<curl_off_t>(body.size());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data() == nullptr ? "" : body.data());
      if (!has_content_type) add("Content-Type:");  // curl would otherwise claim a form
    }
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  list_guard.reset(raw_list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, raw_list);

  curl_multi_add_handle(multi.get(), e);
  std::optional<std::string> failure;
  CURLcode code = CURLE_OK;
  curl_off_t sent = 0;
  for (;;) {
    if (request.stop != nullptr && request.stop->load()) {
      if (!request.stop_seen) request.stop_seen = Clock::now();
      if (Clock::now() - *request.stop_seen >= request.stop_grace) {
        failure = std::string(kStopped);
        break;
      }
    }
    int running = 0;
    CURLMcode status = curl_multi_perform(multi.get(), &running);
    if (status != CURLM_OK) {
      failure = status == CURLM_OUT_OF_MEMORY ? "this computer ran out of memory"
                                              : "the HTTPS client failed (code " + std::to_string(static_cast<int>(status)) + ")";
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    auto now = Clock::now();
    if (request.deadline && now >= *request.deadline) {
      failure = "timed out: the whole request took longer than " + whole_bound_text(request.within);
      break;
    }
    long wait_ms = 1000;
    if (hop.connected) {
      curl_off_t uploaded = 0;
      curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
      if (uploaded != sent) {
        sent = uploaded;
        hop.last_activity = now;
      }
      bool sending = !hop.received && sent < body_size;
      auto limit = sending ? timeouts.write : timeouts.read;
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - hop.last_activity);
      if (idle >= limit) {
        failure = sending ? "timed out: the server took nothing for " + wait_text(limit)
                          : "timed out: nothing came from the server for " + wait_text(limit);
        break;
      }
      wait_ms = std::clamp<long>(static_cast<long>((limit - idle).count()), 1, 1000);
    }
    if (request.stop != nullptr) wait_ms = std::min<long>(wait_ms, kStopCheckMs);
    if (request.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - now);
      wait_ms = std::clamp<long>(static_cast<long>(left.count()), 1, wait_ms);
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);
  const RequestReach reach = reach_of(e, hop.connected, body_size);
  if (failure) return {failure, false, reach};
  if (code == CURLE_OK) return {std::nullopt, false, reach};
  HopEnd end;
  end.reach = reach;
  end.short_body = code == CURLE_PARTIAL_FILE;
  if (hop.pin.refused) {
    end.failure = std::string(kPinRefused);
  } else if (hop.refused_encoding) {
    end.failure = "the server's answer came encoded as " + *hop.refused_encoding + ", which this launcher doesn't take";
  } else if (code == CURLE_OPERATION_TIMEDOUT && hop.connected && request.keep_pace && reach == RequestReach::sent &&
             !hop.received) {
    // The whole request went out and the server held its answer: the same
    // fault as a JSON request's silent wait, told in the same words.
    end.failure = "timed out: nothing came from the server for " + wait_text(timeouts.floor_window);
  } else if (code == CURLE_OPERATION_TIMEDOUT && hop.connected && request.keep_pace) {
    end.failure = "timed out: less than " + size_text(timeouts.floor_rate) + " a second came or went for " +
                  wait_text(timeouts.floor_window);
  } else {
    long os_error = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_error);
    end.failure = failure_text(code, os_error, hop.connected, timeouts);
  }
  return end;
}

std::optional<std::string> resolve_location(const std::string& from, const std::string& location) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  if (curl_url_set(url, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
      resolved = std::string(text);
      curl_free(text);
    }
  }
  curl_url_cleanup(url);
  return resolved;
}

}  // namespace

const std::string* find_header(const std::vector<ApiHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (ascii_equal_ignoring_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

Result exchange(const ApiAgent& agent, const Wire& wire, Receiver& receiver) {
  global_init();
  Result result;
  std::string url = wire.url;
  std::string method = wire.method;
  std::vector<std::pair<std::string, std::string>> headers = wire.headers;
  std::optional<std::string_view> body = wire.body;
  const std::optional<std::string> no_token;
  std::optional<Clock::time_point> deadline;
  if (wire.within) deadline = Clock::now() + *wire.within;
  std::optional<Clock::time_point> stop_seen;
  for (int redirects = 0;; ++redirects) {
    Hop hop(receiver);
    HopRequest request{url,         method,     headers,
                       redirects == 0 ? wire.token : no_token,
                       body,        wire.identity, wire.stop, wire.stop_grace, stop_seen,
                       deadline,    wire.within.value_or(std::chrono::milliseconds(0)), wire.keep_pace};
    HopEnd end = run_hop(agent, request, hop);
    result.reach = end.reach;
    result.answered = hop.answered;
    result.head = hop.head;
    result.stopped = hop.stopped;
    if (hop.stopped) return result;
    if (end.failure) {
      result.encoding_refused = hop.refused_encoding.has_value();
      result.failure = std::move(end.failure);
      result.short_body = end.short_body && hop.answered;
      return result;
    }
    if (hop.answered) return result;
    if (!hop.redirecting) {
      result.failure = "it broke off in the middle of its answer's head";
      return result;
    }
    if (redirects == kMaxRedirects) {
      result.failure = "too many redirects";
      result.reach = RequestReach::not_tried;  // the address it named is never tried
      return result;
    }
    std::optional<std::string> next = resolve_location(url, hop.location);
    if (!next) {
      result.failure = "the server redirected to an address that can't be read";
      result.reach = RequestReach::not_tried;  // the address it named is never tried
      return result;
    }
    // An https agent stays on https; a plain agent may go to https or stay on this computer.
    bool allowed = next->starts_with("https://") || (!agent.pin() && is_plain_loopback_address(*next));
    if (!allowed) {
      result.failure = "the server redirected to an address without HTTPS, which is refused";
      result.reach = RequestReach::not_tried;  // the address it named is never tried
      return result;
    }
    int status = hop.head.status;
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      std::erase_if(headers, [](const auto& h) { return ascii_equal_ignoring_case(h.first, "content-type"); });
    }
    url = std::move(*next);
  }
}

}  // namespace tarn::transfer
