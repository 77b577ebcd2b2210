#include "fakes/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fake server: " + what); }

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// A self-signed certificate for 127.0.0.1, valid from NOT_BEFORE to NOT_AFTER
// seconds relative to now.
TestCertificate make_certificate(long not_before, long not_after, long serial) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) fail("no key or certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) fail("the certificate could not be signed");

  TestCertificate made;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  made.cert_pem = bio_text(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  made.key_pem = bio_text(bio);
  BIO_free(bio);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  static const char* kHex = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    made.pin += kHex[digest[i] >> 4];
    made.pin += kHex[digest[i] & 15];
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

constexpr long kDay = 24 * 60 * 60;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

const TestCertificate& server_certificate() {
  static const TestCertificate made = make_certificate(-kDay, 30 * kDay, 1);
  return made;
}

const TestCertificate& other_certificate() {
  static const TestCertificate made = make_certificate(-kDay, 30 * kDay, 2);
  return made;
}

const TestCertificate& expired_certificate() {
  static const TestCertificate made = make_certificate(-30 * kDay, -kDay, 3);
  return made;
}

// ---- Requests and answers

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> FakeRequest::bearer() const {
  auto value = header("Authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

std::optional<std::string> FakeRequest::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<Json> FakeRequest::json() const { return parse_json(body); }

FakeResponse FakeResponse::json(const Json& value, int status) {
  FakeResponse response;
  response.status = status;
  response.body = dump_compact(value);
  return response;
}

FakeResponse FakeResponse::error(int status, std::string_view text) {
  return json(Json{{"error", std::string(text)}}, status);
}

FakeResponse FakeResponse::text(int status, std::string body, std::string content_type) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  return response;
}

FakeResponse FakeResponse::bytes(std::string body, std::string content_type) {
  return text(200, std::move(body), std::move(content_type));
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
  FakeResponse response = text(status, "", "text/plain");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

FakeResponse FakeResponse::reset(std::string body, size_t after) {
  FakeResponse response = bytes(std::move(body));
  response.reset_after = after;
  response.unsized = true;
  return response;
}

FakeResponse FakeResponse::held(std::string body, size_t after) {
  FakeResponse response = bytes(std::move(body));
  response.hold_after = after;
  return response;
}

FakeResponse FakeResponse::stalled(std::string body, size_t after, std::chrono::milliseconds stall) {
  FakeResponse response = bytes(std::move(body));
  response.stall_after = after;
  response.stall = stall;
  response.unsized = true;
  return response;
}

FakeResponse FakeResponse::announcing(uint64_t length, std::string body) {
  FakeResponse response = bytes(std::move(body));
  response.unsized = true;  // the library adds no length of its own
  response.headers.emplace_back("Content-Length", std::to_string(length));
  return response;
}

FakeResponse FakeResponse::zero_bomb(uint64_t bytes, bool gzip) {
  FakeResponse response = FakeResponse::bytes("", "application/json");
  response.bomb = bytes;
  response.gzip = gzip;
  return response;
}

namespace {

// The body of a bomb or a trickle, made piece by piece as the client takes it.
class BodyStream {
 public:
  BodyStream(std::string body, uint64_t bomb, bool gzip) : body_(std::move(body)), bomb_(bomb), gzip_(gzip) {
    if (gzip_ && deflateInit2(&zip_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("no zlib");
  }
  ~BodyStream() {
    if (gzip_) deflateEnd(&zip_);
  }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // Up to MAX further bytes of the wire body; empty once it has all gone.
  // What was taken is dropped only when more is made, so a trickle costs a
  // byte's copy a byte and not the whole piece's.
  std::string next(size_t max) {
    if (bomb_ > 0 && !gzip_) {
      // Plain zeros need no making ahead.
      size_t n = static_cast<size_t>(std::min<uint64_t>(max, bomb_ - made_));
      made_ += n;
      return std::string(n, '\0');
    }
    while (pending_.size() - taken_ < max && !finished_) fill();
    std::string out = pending_.substr(taken_, max);
    taken_ += out.size();
    return out;
  }

 private:
  // Makes the next plain piece and, with gzip, compresses it into pending_.
  void fill() {
    pending_.erase(0, taken_);
    taken_ = 0;
    std::string plain;
    if (bomb_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(bomb_ - made_, 1 << 20));
      plain.assign(n, '\0');
    } else {
      plain = body_.substr(static_cast<size_t>(made_), 64 * 1024);
    }
    made_ += plain.size();
    const bool last = made_ >= (bomb_ > 0 ? bomb_ : body_.size());
    if (!gzip_) {
      pending_ += plain;
      finished_ = last;
      return;
    }
    zip_.next_in = reinterpret_cast<Bytef*>(plain.data());
    zip_.avail_in = static_cast<uInt>(plain.size());
    char out[64 * 1024];
    int status;
    do {
      zip_.next_out = reinterpret_cast<Bytef*>(out);
      zip_.avail_out = sizeof out;
      status = deflate(&zip_, last ? Z_FINISH : Z_NO_FLUSH);
      pending_.append(out, sizeof out - zip_.avail_out);
    } while (zip_.avail_out == 0 || (last && status != Z_STREAM_END));
    finished_ = last;
  }

  std::string body_;
  uint64_t bomb_;
  bool gzip_;
  z_stream zip_{};
  uint64_t made_ = 0;
  std::string pending_;
  size_t taken_ = 0;  // the front of pending_ that has gone
  bool finished_ = false;
};

}  // namespace

std::string gzip_bytes(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("no zlib");
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fail("gzip failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// ---- The server

namespace {

// Resets the connection from REMOTE_PORT to LOCAL_PORT (found among this
// process's descriptors) at once: the peer reads "connection reset", never an
// orderly end. The library still owns and later closes the descriptor.
void reset_connection(int local_port, int remote_port) {
  auto port_of = [](const sockaddr_storage& address) -> int {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
  };
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || port_of(local) != local_port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || port_of(peer) != remote_port) continue;
    // Unsending what is queued and dropping the connection: a disconnect of a
    // connected TCP socket sends a reset.
    linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
    return;
  }
}

// The HTTP library builds a few tables on first use, in whichever worker
// needs one first: the request methods it knows (on every request) and the
// regular expressions it reads ranges and form parts with. The library is
// built without the sanitizer, so the guard of such a table is read unseen,
// and the workers after the first would race on it in the sanitizer's
// reports. One request of each kind through a server of its own, whose
// worker is joined before any fake server makes its workers, builds them
// where every later thread is ordered after them. Once a process.
void build_library_tables() {
  static const bool built = [] {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_timeout(1);
    auto answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
    server.Get("/", answer);
    server.Post("/", answer);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) fail("no port for the library's tables");
    std::atomic<bool> ended = false;
    std::thread loop([&] {
      pthread_setname_np(pthread_self(), "fake-tables");
      server.listen_after_bind();
      ended = true;
    });
    // stop() before the loop runs would be lost, as in the constructor below.
    while (!server.is_running() && !ended) std::this_thread::sleep_for(1ms);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto ranged = client.Get("/", {{"Range", "bytes=0-0,1-"}});
    auto form = client.Post("/", httplib::MultipartFormDataItems{{"name", "value", "", ""}});
    server.stop();
    loop.join();
    if (!ranged || !form) fail("the library's tables could not be built");
    return true;
  }();
  (void)built;
}

}  // namespace

struct FakeServer::Impl {
  struct Route {
    std::string method;
    std::string path;
    std::optional<std::regex> pattern;
    FakeHandler handler;
  };

  Scheme scheme = Http;
  std::string host;  // the loopback address it listens on
  std::string pin;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FakeRequest> requests;
  std::vector<Route> routes;
  bool stopping = false;
  uint64_t releases = 0;
  size_t holding = 0;

  // Waits for D unless the server is stopping.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, d, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.target = req.target;
    auto question = req.target.find('?');
    request.path = req.target.substr(0, question);
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    request.body = req.body;

    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
        if (route->method != request.method) continue;
        if (route->pattern) {
          std::smatch match;
          if (!std::regex_match(request.path, match, *route->pattern)) continue;
          for (size_t i = 1; i < match.size(); ++i) request.captures.push_back(match[i].str());
        } else if (route->path != request.path) {
          continue;
        }
        handler = route->handler;
        break;
      }
      requests.push_back(request);
    }
    changed.notify_all();
    FakeResponse answer = handler ? handler(request) : FakeResponse::text(404, "", "text/plain");
    deliver(std::move(answer), res, req.local_port, req.remote_port);
  }

  // Waits until release() is called, the server stops, or TIMEOUT passes; counted as holding meanwhile.
  bool hold(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    uint64_t seen = releases;
    ++holding;
    changed.notify_all();
    changed.wait_for(lock, timeout, [&] { return stopping || releases != seen; });
    --holding;
    return releases != seen;
  }

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // A bomb or a trickle: the body made as it goes, ended by the close (or,
  // for a plain trickle, by its length). It stops when the client goes or the server stops.
  void deliver_stream(FakeResponse answer, httplib::Response& res) {
    if (answer.gzip) res.set_header("Content-Encoding", "gzip");
    const auto trickle = answer.trickle;
    const uint64_t length = answer.body.size();
    const bool sized = answer.bomb == 0 && !answer.gzip;
    auto stream = std::make_shared<BodyStream>(std::move(answer.body), answer.bomb, answer.gzip);
    auto provide = [this, stream, trickle](httplib::DataSink& sink) {
      if (trickle > 0ms) pause(trickle);
      if (is_stopping()) return false;
      std::string piece = stream->next(trickle > 0ms ? 1 : 64 * 1024);
      if (piece.empty()) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    };
    if (sized) {
      res.set_content_provider(length, answer.content_type,
                               [provide](size_t, size_t, httplib::DataSink& sink) { return provide(sink); });
    } else {
      res.set_content_provider(answer.content_type, [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
    }
  }

  void deliver(FakeResponse answer, httplib::Response& res, int local_port, int remote_port) {
    if (answer.delay > 0ms) pause(answer.delay);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.bomb > 0 || answer.trickle > 0ms) {
      deliver_stream(std::move(answer), res);
      return;
    }
    auto body = std::make_shared<std::string>(answer.gzip ? gzip_bytes(answer.body) : std::move(answer.body));
    if (answer.gzip) res.set_header("Content-Encoding", "gzip");
    size_t stall_after = answer.stall_after;
    auto stall = answer.stall;
    size_t reset_after = answer.reset_after;
    size_t hold_after = answer.hold_after;
    // Writes the next piece from OFFSET, pausing once at stall_after and
    // holding at hold_after: the number of bytes written, or none when the
    // client has gone. CHUNKED frames each piece as a chunk of the chunked
    // transfer coding.
    auto write_piece = [this, body, stall_after, stall, hold_after, reset_after, local_port, remote_port](
                           size_t offset, httplib::DataSink& sink, bool chunked) -> std::optional<size_t> {
      if (offset == stall_after) pause(stall);
      if (offset == hold_after) hold(std::chrono::minutes(5));
      if (offset == reset_after) {
        reset_connection(local_port, remote_port);
        return std::nullopt;
      }
      size_t end = body->size();
      if (offset < stall_after && stall_after < end) end = stall_after;
      if (offset < hold_after && hold_after < end) end = hold_after;
      if (offset < reset_after && reset_after < end) end = reset_after;
      size_t piece = std::min<size_t>(end - offset, 64 * 1024);
      if (chunked) {
        char size_line[32];
        int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece);
        if (!sink.write(size_line, static_cast<size_t>(size_length))) return std::nullopt;
      }
      if (!sink.write(body->data() + offset, piece)) return std::nullopt;
      if (chunked && !sink.write("\r\n", 2)) return std::nullopt;
      return piece;
    };
    if (answer.unsized) {
      auto offset = std::make_shared<size_t>(0);
      res.set_content_provider(answer.content_type, [body, offset, write_piece](size_t, httplib::DataSink& sink) {
        if (*offset >= body->size()) {
          sink.done();
          return true;
        }
        auto written = write_piece(*offset, sink, false);
        if (!written) return false;
        *offset += *written;
        return true;
      });
      return;
    }
    if (body->empty() && !answer.chunked) {
      res.set_content(std::string(), answer.content_type);
      return;
    }
    if (answer.chunked) {
      // Framed here rather than by the library, which would compress a chunked
      // answer on its own whenever the client accepts it.
      res.set_header("Transfer-Encoding", "chunked");
      auto offset = std::make_shared<size_t>(0);
      res.set_content_provider(answer.content_type, [body, offset, write_piece](size_t, httplib::DataSink& sink) {
        if (*offset >= body->size()) {
          sink.write("0\r\n\r\n", 5);
          sink.done();
          return true;
        }
        auto written = write_piece(*offset, sink, true);
        if (!written) return false;
        *offset += *written;
        return true;
      });
      return;
    }
    res.set_content_provider(body->size(), answer.content_type,
                             [write_piece](size_t offset, size_t, httplib::DataSink& sink) {
                               return write_piece(offset, sink, false).has_value();
                             });
  }
};

FakeServer::FakeServer(Scheme scheme, const TestCertificate& certificate)
    : FakeServer(scheme, Ipv4Loopback, certificate) {}

FakeServer::FakeServer(Scheme scheme, Loopback at, const TestCertificate& certificate)
    : impl_(std::make_unique<Impl>()) {
  build_library_tables();
  impl_->scheme = scheme;
  impl_->host = at == Ipv6Loopback ? "::1" : "127.0.0.1";
  if (scheme == Https) {
    BIO* bio = BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr || key == nullptr) fail("the test certificate could not be read");
    impl_->server = std::make_unique<httplib::SSLServer>(cert, key);  // takes its own references
    X509_free(cert);
    EVP_PKEY_free(key);
    impl_->pin = certificate.pin;
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) fail("the server could not be set up");
  impl_->server->set_keep_alive_timeout(1);
  // A client on a busy machine (or under a sanitizer) may take seconds to read
  // on; the library's 5 s would cut a long answer short as if the client had gone.
  impl_->server->set_write_timeout(30, 0);
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->Options(".*", handler);
  impl_->port = impl_->server->bind_to_any_port(impl_->host);
  if (impl_->port <= 0) fail("no port on " + impl_->host);
  // Bound already: connections wait in the backlog until the loop runs.
  auto listening = std::make_shared<std::atomic<bool>>(false);
  // Held long polls and silences each keep a worker; plenty of them. The loop
  // makes them one by one before its first accept (seconds under a thread
  // sanitizer on a busy machine), so the server is ready only once they are
  // all there: that time is not the first request's.
  auto workers_made = std::make_shared<std::atomic<bool>>(false);
  impl_->server->new_task_queue = [workers_made] {
    auto* pool = new httplib::ThreadPool(32);
    *workers_made = true;
    return pool;
  };
  impl_->thread = std::thread([impl, listening] {
    pthread_setname_np(pthread_self(), "fake-server");
    impl->server->listen_after_bind();
    *listening = true;  // ended (or never started): stop the wait below either way
  });
  // stop() before the loop runs would be lost and leave the loop running forever.
  while (!(impl_->server->is_running() && *workers_made) && !*listening) std::this_thread::sleep_for(1ms);
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::url() const {
  std::string host = impl_->host.find(':') == std::string::npos ? impl_->host : "[" + impl_->host + "]";
  return std::string(impl_->scheme == Https ? "https" : "http") + "://" + host + ":" + std::to_string(impl_->port);
}

std::string FakeServer::pin() const { return impl_->pin; }

void FakeServer::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::nullopt, std::move(handler)});
}

void FakeServer::on_match(std::string method, std::string pattern, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), "", std::regex(pattern), std::move(handler)});
}

void FakeServer::answer(std::string method, std::string path, FakeResponse response) {
  // Shared, so that handing the route to a worker copies no body: each
  // answer copies it once.
  auto shared = std::make_shared<const FakeResponse>(std::move(response));
  on(std::move(method), std::move(path), [shared](const FakeRequest&) { return *shared; });
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<FakeRequest> FakeServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<FakeRequest> out;
  for (const auto& request : impl_->requests) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

size_t FakeServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

bool FakeServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

bool FakeServer::hold(std::chrono::milliseconds timeout) { return impl_->hold(timeout); }

bool FakeServer::wait_for_holds(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->holding >= count; });
}

void FakeServer::release() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

// ---- Project files

void write_online_config(const std::filesystem::path& project, std::string_view server, std::string_view pin) {
  auto folder = project / "launcher";
  std::filesystem::create_directories(folder);
  Json config{{"server", std::string(server)}, {"pin", std::string(pin)}};
  std::ofstream(folder / "online.json", std::ios::binary) << dump_pretty(config);
}

void point_project_at(const std::filesystem::path& project, const FakeServer& server) {
  write_online_config(project, server.url(), server.pin());
}

void write_account(const std::filesystem::path& project, std::string_view name, std::string_view token, const Json& id) {
  auto folder = project / "launcher";
  std::filesystem::create_directories(folder);
  Json account{{"id", id}, {"name", std::string(name)}, {"token", std::string(token)}};
  std::ofstream(folder / "account.json", std::ios::binary) << dump_pretty(account);
}

}  // namespace tarn::fakes
