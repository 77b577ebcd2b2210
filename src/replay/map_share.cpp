#include "replay/map_share.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "base/files.hpp"
#include "catalog/zip_staging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/env.hpp"
#include "platform/open_file.hpp"
#include "platform/shared_files.hpp"
#include "platform/thread.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kListLimit = 65'536;
constexpr uint64_t kHeadRoom = 4'096;
// An answer's head must end within this many bytes; a body is never held
// while the head is looked for.
constexpr size_t kMaxAnswerHead = 65'536;
constexpr std::chrono::milliseconds kConnectTime{4'000};
constexpr std::chrono::milliseconds kClientReadTime{30'000};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool ends_with_scenario(std::string_view name) {
  constexpr std::string_view end = "_scenario.lua";
  return name.size() >= end.size() && ascii_lower(name.substr(name.size() - end.size())) == end;
}

std::string_view reason_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Method Not Allowed";
  }
}

std::string answer_head(int status, std::string_view content_type, uint64_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_text(status)) + "\r\nContent-Type: " +
         std::string(content_type) + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

void answer_text(platform::TcpStream& stream, int status, std::string_view content_type, std::string_view body) {
  (void)stream.write_all(answer_head(status, content_type, body.size()) + std::string(body));
}

// Reads the request head within the limits' time; none when the read fails
// or a line is not UTF-8 (the connection is then closed unanswered).
std::optional<RequestHeadScan> read_request_head(platform::TcpStream& stream, const ShareLimits& limits) {
  std::string bytes;
  char buffer[4096];
  const auto deadline = Clock::now() + limits.head_time;
  for (;;) {
    bool at_end = bytes.size() >= kShareMaxHead;
    if (!at_end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      size_t want = std::min(sizeof buffer, kShareMaxHead - bytes.size());
      auto got = stream.read_some(buffer, want, left);
      if (!got) return std::nullopt;
      if (*got == 0) at_end = true;
      bytes.append(buffer, *got);
    }
    RequestHeadScan scan = scan_request_head(bytes, at_end);
    if (scan.state == RequestHeadScan::bad) return std::nullopt;
    if (scan.state == RequestHeadScan::done) return scan;
    if (at_end) return std::nullopt;  // cannot happen: at the end every scan is decided
  }
}

// Writes all of BYTES before DEADLINE, failing once the peer takes nothing
// for the limits' write time.
bool write_before(platform::TcpStream& stream, std::string_view bytes, Clock::time_point deadline,
                  const ShareLimits& limits) {
  auto progress = Clock::now();
  while (!bytes.empty()) {
    auto now = Clock::now();
    auto until = std::min(deadline, progress + limits.write_time);
    if (now >= until) return false;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    auto sent = stream.write_some(bytes, wait);
    if (!sent) return false;
    if (*sent > 0) {
      bytes.remove_prefix(*sent);
      progress = Clock::now();
    }
  }
  return true;
}

// Streams the file with the opened file's size as its length. A file that
// shrank meanwhile ends the connection early; the peer sees a short body.
void answer_file(platform::TcpStream& stream, const fs::path& folder, const std::string& name,
                 const ShareLimits& limits) {
  auto file = platform::PlainFileReader::open(folder, name);
  if (!file) return;
  const auto deadline = Clock::now() + limits.answer_time +
                        std::chrono::milliseconds(file->size() * 1000 / std::max<uint64_t>(limits.floor_rate, 1));
  if (!write_before(stream, answer_head(200, "application/octet-stream", file->size()), deadline, limits)) return;
  std::string piece(limits.piece, '\0');
  uint64_t left = file->size();
  while (left > 0) {
    auto got = file.value().read(piece.data(), static_cast<size_t>(std::min<uint64_t>(left, piece.size())));
    if (!got || *got == 0) return;
    if (!write_before(stream, std::string_view(piece.data(), *got), deadline, limits)) return;
    left -= *got;
  }
}

constexpr std::string_view kTooSlow = "the host was too slow: its answer didn't come whole in time";

// One read that never waits past DEADLINE.
Result<size_t> read_before(platform::TcpStream& stream, char* buffer, size_t want, Clock::time_point deadline) {
  // Rounded up, so a wait cut by the deadline ends at or past it.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return Result<size_t>::failure(std::string(kTooSlow));
  auto got = stream.read_some(buffer, want, left);
  if (!got && Clock::now() >= deadline) return Result<size_t>::failure(std::string(kTooSlow));
  return got;
}

// Reads the whole rest of an answer (at most up to CAP bytes in all, counting HAVE) before DEADLINE.
Status read_rest(platform::TcpStream& stream, uint64_t have, uint64_t cap, const BodySink& sink,
                 Clock::time_point deadline) {
  char buffer[64 * 1024];
  while (have < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, cap - have));
    auto got = read_before(stream, buffer, want, deadline);
    if (!got) return Status::failure(got.error());
    if (*got == 0) break;
    have += *got;
    if (Status taken = sink(std::string_view(buffer, *got)); !taken) return taken;
  }
  return Status::success();
}

}  // namespace

uint16_t map_share_port() {
  auto text = platform::env_raw("TARN_MAP_SHARE_PORT");
  if (!text || !ascii_digits(*text, 1, 5)) return kMapSharePort;
  auto port = parse_port(*text);
  return port && *port != 0 ? *port : kMapSharePort;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
           c == ')' || c == '-' || c == '.' || c == '_';
  });
}

bool is_private_ipv4(const Ipv4& address) {
  return ipv4_is_private(address) || ipv4_is_loopback(address) || ipv4_is_link_local(address);
}

bool is_private_peer(std::string_view address) {
  if (address == "::1") return true;
  auto ipv4 = parse_ipv4(address);
  return ipv4 && is_private_ipv4(*ipv4);
}

std::string share_path_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::optional<std::vector<FilePair>> offered_map_files(const fs::path& maps, std::string_view map_name) {
  if (!is_plain_name(map_name)) return std::nullopt;
  auto listed = platform::list_plain_files(maps / std::string(map_name));
  if (!listed) return std::nullopt;
  std::vector<FilePair> files;
  bool scenario = false;
  uint64_t total = 0;
  for (auto& file : *listed) {
    if (!is_plain_name(file.name)) continue;
    scenario = scenario || ends_with_scenario(file.name);
    total += std::min(file.size, kMapMaxBytes + 1);  // no wrap, however big a file claims to be
    files.push_back({std::move(file.name), file.size});
  }
  if (!scenario || files.size() > kShareMaxFiles || total > kMapMaxBytes) return std::nullopt;
  sort_map_files(files);
  return files;
}

RequestHeadScan scan_request_head(std::string_view bytes, bool at_end) {
  RequestHeadScan scan;
  size_t from = 0;
  bool first = true;
  while (from < bytes.size() || (first && at_end)) {
    size_t end = bytes.find('\n', from);
    std::string_view line;
    if (end == std::string_view::npos) {
      if (!at_end) return scan;  // the line is not whole yet
      line = bytes.substr(from);
      from = bytes.size();
    } else {
      line = bytes.substr(from, end - from);
      from = end + 1;
    }
    if (!is_valid_utf8(line)) {
      scan.state = RequestHeadScan::bad;
      return scan;
    }
    if (first) {
      first = false;
      // Words of the request line, split at white space.
      std::vector<std::string_view> words;
      size_t i = 0;
      while (i < line.size() && words.size() < 2) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
      }
      if (!words.empty()) scan.method = std::string(words[0]);
      if (words.size() > 1) scan.path = std::string(words[1]);
      continue;
    }
    if (trim_white_space(line).empty()) {
      scan.state = RequestHeadScan::done;
      return scan;
    }
  }
  if (at_end) scan.state = RequestHeadScan::done;
  return scan;
}

void serve_map_connection(platform::TcpStream stream, std::string_view peer, const fs::path& maps,
                          const ShareLimits& limits) {
  (void)stream.set_write_timeout(limits.write_time);
  auto head = read_request_head(stream, limits);
  if (!head) return;
  if (!is_private_peer(peer)) return answer_text(stream, 403, "text/plain", "not on this network");
  if (head->method != "GET") return answer_text(stream, 405, "text/plain", "GET only");

  std::string_view path = head->path;
  std::string rest = path.starts_with(kSharePrefix) ? share_path_decode(path.substr(kSharePrefix.size())) : "";
  size_t slash = rest.find('/');
  std::string map_name = rest.substr(0, slash);
  std::string file_name = slash == std::string::npos ? "" : rest.substr(slash + 1);

  auto files = offered_map_files(maps, map_name);
  if (!files) return answer_text(stream, 404, "text/plain", "no such map here");
  if (file_name.empty()) return answer_text(stream, 200, "text/plain; charset=utf-8", file_list_text_loop(*files));
  bool listed = std::any_of(files->begin(), files->end(), [&](const FilePair& f) { return f.name == file_name; });
  if (!listed) return answer_text(stream, 404, "text/plain", "no such file in that map");
  answer_file(stream, maps / map_name, file_name, limits);
}

// ---- The server

struct MapShareServer::Shared {
  std::optional<platform::TcpListener> listener;  // used by the accept thread alone until stop() closes it
  std::atomic<bool> stop{false};
  fs::path maps;
  ShareLimits limits;
  std::mutex mutex;
  size_t active = 0;
  std::map<std::string, size_t> active_by_peer;  // peers with a connection being served
  // A second handle to each connection being served, so stop() can shut it down.
  std::map<uint64_t, platform::TcpStream> serving;
  uint64_t next_connection = 0;
  bool stopped = false;  // set by stop(): a connection registered later is shut down at once

  // A slot for one more connection from PEER; false when the total or the peer's own cap is reached.
  bool take_slot(const std::string& peer) {
    std::lock_guard hold(mutex);
    if (active >= limits.max_connections) return false;
    size_t& own = active_by_peer[peer];
    if (own >= limits.max_per_peer) return false;
    ++own;
    ++active;
    return true;
  }
  void free_slot(const std::string& peer) {
    std::lock_guard hold(mutex);
    --active;
    if (--active_by_peer[peer] == 0) active_by_peer.erase(peer);
  }
  // Keeps a second handle to STREAM until forget(); none when it can't be made
  // (the connection is then served without one, still bounded by its time-outs).
  std::optional<uint64_t> remember(const platform::TcpStream& stream) {
    auto second = stream.duplicate();
    if (!second) return std::nullopt;
    platform::TcpStream handle = std::move(second).value();
    std::lock_guard hold(mutex);
    if (stopped) handle.shutdown();
    uint64_t id = next_connection++;
    serving.emplace(id, std::move(handle));
    return id;
  }
  void forget(std::optional<uint64_t> id) {
    if (!id) return;
    std::lock_guard hold(mutex);
    serving.erase(*id);
  }
  // Ends every connection being served: their reads and writes fail at once.
  void shut_down_all() {
    std::lock_guard hold(mutex);
    stopped = true;
    for (auto& [id, stream] : serving) stream.shutdown();
  }
};

Result<std::unique_ptr<MapShareServer>> MapShareServer::start(const Ipv4Endpoint& at, fs::path maps,
                                                              ShareLimits limits) {
  auto listener = platform::TcpListener::listen(at);
  if (!listener) {
    return Result<std::unique_ptr<MapShareServer>>::failure("port " + std::to_string(at.port) +
                                                            " couldn't be opened: " + listener.error());
  }
  std::unique_ptr<MapShareServer> server(new MapShareServer());
  server->port_ = listener->port();
  server->shared_ = std::make_shared<Shared>();
  server->shared_->listener.emplace(std::move(listener).value());
  server->shared_->maps = std::move(maps);
  server->shared_->limits = limits;
  auto shared = server->shared_;
  try {
    server->accept_thread_ = std::thread([shared] {
      platform::name_this_thread("tarn-share-accept");
      platform::run_guarded("tarn-share-accept", [&] {
        for (;;) {
          auto stream = shared->listener->accept();
          if (shared->stop.load()) return;
          if (!stream) {
            // Out of descriptors or the like: give the system a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
          auto peer = stream->peer_endpoint();
          if (!peer) continue;  // closed unanswered
          std::string peer_text = ipv4_text(peer->address);
          if (!shared->take_slot(peer_text)) continue;  // over a cap: closed unanswered
          auto id = shared->remember(*stream);
          auto connection = std::make_shared<platform::TcpStream>(std::move(stream).value());
          bool started = platform::spawn_named("tarn-share-conn", [shared, connection, peer_text, id] {
            serve_map_connection(std::move(*connection), peer_text, shared->maps, shared->limits);
            shared->forget(id);
            shared->free_slot(peer_text);
          });
          if (!started) {
            shared->forget(id);
            shared->free_slot(peer_text);
          }
        }
      });
    });
  } catch (const std::system_error& e) {
    return Result<std::unique_ptr<MapShareServer>>::failure(e.what());
  }
  return server;
}

MapShareServer::~MapShareServer() { stop(); }

void MapShareServer::stop() {
  if (!accept_thread_.joinable()) return;
  shared_->stop.store(true);
  shared_->listener->shutdown();
  accept_thread_.join();
  shared_->listener.reset();  // the port is free once this returns
  // Sharing off means off: a peer in the middle of a file gets no more of it.
  shared_->shut_down_all();
}

size_t MapShareServer::active_connections() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->active;
}

// ---- The client

std::optional<size_t> answer_head_end(std::string_view bytes) {
  size_t at = bytes.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

int answer_status(std::string_view head) {
  size_t i = 0;
  auto next_word = [&]() -> std::string_view {
    while (i < head.size() && is_white_space(static_cast<unsigned char>(head[i]))) ++i;
    size_t start = i;
    while (i < head.size() && !is_white_space(static_cast<unsigned char>(head[i]))) ++i;
    return head.substr(start, i - start);
  };
  (void)next_word();
  std::string_view word = next_word();
  if (!ascii_digits(word, 1, 9)) return 0;
  return std::stoi(std::string(word));
}

Clock::time_point LanPace::deadline_for(uint64_t bytes) const {
  return Clock::now() + base + std::chrono::milliseconds(bytes * 1000 / std::max<uint64_t>(floor_rate, 1));
}

Result<uint64_t> lan_http_get(const Ipv4& host, uint16_t port, std::string_view path, uint64_t limit,
                              const BodySink& sink, Clock::time_point deadline) {
  using R = Result<uint64_t>;
  if (!is_private_ipv4(host)) return R::failure("that host isn't on this network");
  auto stream = platform::TcpStream::connect({host, port}, kConnectTime);
  if (!stream) return R::failure("the host's launcher didn't answer: " + stream.error());
  (void)stream.value().set_read_timeout(kClientReadTime);
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + ipv4_text(host) + ":" +
                        std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (Status sent = stream.value().write_all(request); !sent) return R::failure(sent.error());

  const uint64_t cap = limit > UINT64_MAX - kHeadRoom ? UINT64_MAX : limit + kHeadRoom;
  std::string head_bytes;
  char buffer[16 * 1024];
  std::optional<size_t> head_end;
  const uint64_t head_cap = std::min<uint64_t>(cap, kMaxAnswerHead);
  while (head_bytes.size() < head_cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, head_cap - head_bytes.size()));
    auto got = read_before(stream.value(), buffer, want, deadline);
    if (!got) return R::failure(got.error());
    if (*got == 0) break;
    size_t seen = head_bytes.size() < 3 ? 0 : head_bytes.size() - 3;  // a CR LF CR LF may span two reads
    head_bytes.append(buffer, *got);
    if (auto end = answer_head_end(std::string_view(head_bytes).substr(seen))) {
      head_end = seen + *end;
      break;
    }
  }
  if (!head_end) return R::failure("the host's answer was cut short");

  std::string_view early_body = std::string_view(head_bytes).substr(*head_end + 4);
  int status = answer_status(std::string_view(head_bytes).substr(0, *head_end));
  if (status != 200) {
    std::string body(early_body);
    Status rest = read_rest(
        stream.value(), head_bytes.size(), cap,
        [&](std::string_view piece) {
          body.append(piece);
          return Status::success();
        },
        deadline);
    if (!rest) return R::failure(rest.error());
    return R::failure("the host said " + std::to_string(status) + ": " +
                      std::string(trim_white_space(utf8_lossy(body))));
  }
  uint64_t received = early_body.size();
  if (!early_body.empty()) {
    if (Status taken = sink(early_body); !taken) return R::failure(taken.error());
  }
  Status rest = read_rest(
      stream.value(), head_bytes.size(), cap,
      [&](std::string_view piece) {
        received += piece.size();
        return sink(piece);
      },
      deadline);
  if (!rest) return R::failure(rest.error());
  return received;
}

Result<std::string> lan_http_get(const Ipv4& host, uint16_t port, std::string_view path, uint64_t limit,
                                 const LanPace& pace) {
  std::string body;
  auto got = lan_http_get(
      host, port, path, limit,
      [&](std::string_view piece) {
        body.append(piece);
        return Status::success();
      },
      pace.deadline_for(limit));
  if (!got) return Result<std::string>::failure(got.error());
  return body;
}

Result<std::vector<FilePair>> parse_file_list(std::string_view body) {
  using R = Result<std::vector<FilePair>>;
  std::string text = utf8_lossy(body);
  std::vector<FilePair> files;
  std::set<std::string, std::less<>> names;
  uint64_t total = 0;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    std::string_view line = std::string_view(text).substr(from, end == std::string::npos ? std::string::npos : end - from);
    from = end == std::string::npos ? text.size() : end + 1;
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view size_field = line.substr(0, space);
    std::string name(line.substr(space + 1));
    std::optional<uint64_t> size = parse_decimal_u64(size_field);
    if (!size) return R::failure("the host's list of files can't be read");
    if (!is_plain_name(name)) return R::failure("the host offered a file with a name we don't take: " + name);
    // A name listed twice would be written twice and counted twice.
    if (!names.insert(name).second) return R::failure("the host's list of files can't be read");
    total += std::min(*size, kMapMaxBytes + 1);
    files.push_back({std::move(name), *size});
  }
  if (files.empty() || files.size() > kShareMaxFiles || total > kMapMaxBytes) {
    return R::failure("the host's map is empty or too big to pass on");
  }
  return files;
}

Result<FetchedMap> fetch_map(const Ipv4& host, uint16_t port, std::string_view folder, const fs::path& maps,
                             const LanPace& pace) {
  using R = Result<FetchedMap>;
  std::string name(folder);
  if (!is_plain_name(name)) return R::failure("not a map's folder name: " + name);
  // Two fetches of one map at once: the second finds it there.
  auto serial = lock_file(maps / name);
  if (anything_at(maps / name)) return R::failure(name + " is in your maps folder already");

  std::string base = std::string(kSharePrefix) + share_path_encode_loop(name) + "/";
  auto listing = lan_http_get(host, port, base, kListLimit, pace);
  if (!listing) return R::failure(listing.error());
  auto files = parse_file_list(*listing);
  if (!files) return R::failure(files.error());

  if (Status made = make_folders(maps); !made) return R::failure(made.error());
  // Put together in a hidden folder of our own, never under a name a map of
  // the player's could have (a map may well be called "Foo.part"); the
  // staging folder goes, with whatever came, on every way out.
  auto staging = StagingFolder::make(maps, name);
  if (!staging) return R::failure(staging.error());
  const fs::path part = staging->path() / name;
  std::error_code ec = create_folder(part);
  if (ec) return R::failure(io_error_text(ec));

  uint64_t total = 0;
  for (const FilePair& file : *files) total += file.size;
  const Clock::time_point deadline = pace.deadline_for(total);  // one bound for the whole map
  FetchedMap fetched;
  for (const FilePair& file : *files) {
    fs::path target = part / file.name;
    errno = 0;
    std::FILE* out = platform::open_for_writing(target);
    if (out == nullptr) return R::failure(io_error_text(std::error_code(errno ? errno : EIO, std::system_category())));
    auto got = lan_http_get(host, port, base + share_path_encode_loop(file.name), file.size,
                            [&](std::string_view piece) {
                              if (std::fwrite(piece.data(), 1, piece.size(), out) == piece.size()) {
                                return Status::success();
                              }
                              return Status::failure(
                                  io_error_text(std::error_code(errno ? errno : EIO, std::system_category())));
                            },
                            deadline);
    bool closed = std::fclose(out) == 0;
    if (!got) return R::failure(got.error());
    if (*got != file.size) {
      return R::failure(file.name + " came with " + std::to_string(*got) + " bytes, not " + std::to_string(file.size));
    }
    if (!closed) return R::failure(io_error_text(std::error_code(errno ? errno : EIO, std::system_category())));
    ++fetched.files;
    fetched.bytes += file.size;
  }
  // A map folder that is there already is never touched.
  if (anything_at(maps / name)) return R::failure(name + " is in your maps folder already");
  fs::rename(part, maps / name, ec);
  if (ec) return R::failure(io_error_text(ec));
  return fetched;
}

}  // namespace tarn
