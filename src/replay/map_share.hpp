// Maps passed between launchers on a local network: a small HTTP/1.1 server
// that offers the folders of the player's maps folder under "/tarn/maps/",
// and the client that fetches one map folder from another launcher, file by
// file. Plain HTTP, one request per connection; both ends talk only to
// private and loopback addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ipv4.hpp"
#include "core/result.hpp"
#include "catalog/map_limits.hpp"
#include "core/sort.hpp"
#include "platform/tcp_stream.hpp"

namespace tarn {

inline constexpr uint16_t kMapSharePort = 16012;
inline constexpr size_t kShareMaxFiles = 64;
inline constexpr size_t kShareMaxHead = 16'384;          // bytes of a request that are ever read
inline constexpr std::string_view kSharePrefix = "/tarn/maps/";

// The port both ends use: 16012, or TARN_MAP_SHARE_PORT when it holds a
// decimal port 1..65535 (so that tests on one machine can take a free port).
uint16_t map_share_port();

// 1 to 120 bytes, not starting with ".", no "..", and only ASCII letters,
// digits, blanks and "()-._".
bool is_plain_name(std::string_view name);

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, or the IPv6 loopback "::1".
bool is_private_ipv4(const Ipv4& address);
bool is_private_peer(std::string_view address);

// "%XX" (either case) becomes its byte; everything else, a stray "%" too,
// stays; the result is read as UTF-8 with invalid sequences replaced.
std::string share_path_decode(std::string_view text);

// The offered files of MAP_NAME inside MAPS (sorted by name, then size), or
// none when the map is not offered: not a plain name, not a readable folder,
// no "*_scenario.lua" among its files, more than 64 files or more than kMapMaxBytes.
std::optional<std::vector<FilePair>> offered_map_files(const std::filesystem::path& maps, std::string_view map_name);

// ---- The server

// How far the request head reader has come with the bytes read so far.
struct RequestHeadScan {
  enum State { need_more, bad, done } state = need_more;
  std::string method;  // the request line's first word
  std::string path;    // its second word, empty when missing
};

// Looks at the first bytes of a request. AT_END: no more bytes will come
// (the peer closed, or kShareMaxHead bytes were read), so a last line without
// its line feed counts as a line. A line that is not valid UTF-8 is bad.
RequestHeadScan scan_request_head(std::string_view bytes, bool at_end);

// Bounds of the server that the protocol leaves open.
struct ShareLimits {
  size_t max_connections = 32;                  // more at once are closed unanswered
  size_t max_per_peer = 4;                      // the same from one peer address, so one peer
                                                // holding idle connections cannot shut out the rest
  std::chrono::milliseconds head_time{5'000};   // the whole request head must arrive within this
  // A peer that takes nothing for this long is let go: a reading launcher
  // never stalls that long on a local network, and its slot serves others.
  std::chrono::milliseconds write_time{10'000};
  // The whole answer must go out within answer_time plus its size at
  // floor_rate, the bound a fetching launcher holds itself to: a peer that
  // reads a byte now and then cannot hold a slot for ever.
  std::chrono::milliseconds answer_time{30'000};
  uint64_t floor_rate = 64 * 1024;
  size_t piece = 256 * 1024;                    // a file goes out in pieces of this size
};

// Serves one connection whose peer is PEER (as text): reads the request head,
// answers it and closes the connection. A shutdown of the connection from
// another thread ends it at once.
void serve_map_connection(platform::TcpStream stream, std::string_view peer, const std::filesystem::path& maps,
                          const ShareLimits& limits = {});

// A running server: its accept thread "tarn-share-accept" (joined by stop())
// and one detached "tarn-share-conn" thread per connection, each bounded by
// the limits' time-outs and ended by stop().
class MapShareServer {
 public:
  // Listens on AT (0.0.0.0 for the launcher; tests use 127.0.0.1 and port 0).
  // Failure: "port {} couldn't be opened: {}".
  static Result<std::unique_ptr<MapShareServer>> start(const Ipv4Endpoint& at, std::filesystem::path maps,
                                                       ShareLimits limits = {});
  ~MapShareServer();
  MapShareServer(const MapShareServer&) = delete;
  MapShareServer& operator=(const MapShareServer&) = delete;

  uint16_t port() const { return port_; }
  // Closes the listener before returning: the port is free again at once.
  // Connections being served are shut down, so a transfer in flight ends
  // within moments; their threads then finish on their own.
  void stop();
  // Connections being served now.
  size_t active_connections() const;

 private:
  struct Shared;
  MapShareServer() = default;
  std::shared_ptr<Shared> shared_;
  std::thread accept_thread_;
  uint16_t port_ = 0;
};

// ---- The client

// Receives a body piece by piece; a failure ends the request with its text.
using BodySink = std::function<Status(std::string_view)>;

// How long a fetch from another launcher may take as a whole: a host that
// trickles a byte now and then restarts every read's wait, never this bound.
struct LanPace {
  std::chrono::milliseconds base{30'000};  // for connecting, asking and a small answer
  uint64_t floor_rate = 64 * 1024;         // bytes a second: far below any local network
  // The end of a transfer of BYTES that starts now.
  std::chrono::steady_clock::time_point deadline_for(uint64_t bytes) const;
};

// One GET of PATH from HOST:PORT, reading at most LIMIT + 4096 bytes in all,
// ended by DEADLINE. The body of a 200 answer goes to SINK; the answer is the
// number of its bytes. Failures: "that host isn't on this network", "the
// host's launcher didn't answer: {}", the system's reason, "the host's answer
// was cut short", "the host said {}: {}", "the host was too slow: {}".
Result<uint64_t> lan_http_get(const Ipv4& host, uint16_t port, std::string_view path, uint64_t limit,
                              const BodySink& sink, std::chrono::steady_clock::time_point deadline);
// The same with the whole body answered, within the pace's bound for LIMIT.
Result<std::string> lan_http_get(const Ipv4& host, uint16_t port, std::string_view path, uint64_t limit,
                                 const LanPace& pace = {});

// Where an answer's head ends (the position of the first CR LF CR LF) and its
// status (the head's second word as a number, 0 when there is none).
std::optional<size_t> answer_head_end(std::string_view bytes);
int answer_status(std::string_view head);

// A host's file list text: lines "SIZE NAME". Failures: "the host's list of
// files can't be read" (a size that is no unsigned 64-bit decimal, or a name
// listed twice), "the host offered a file with a name we don't take: {}",
// "the host's map is empty or too big to pass on".
Result<std::vector<FilePair>> parse_file_list(std::string_view body);

struct FetchedMap {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Fetches the map FOLDER from HOST:PORT into MAPS through a hidden staging
// folder, whose map is renamed into place once every file has come whole. The list and
// then all the files together are each bounded by PACE.
Result<FetchedMap> fetch_map(const Ipv4& host, uint16_t port, std::string_view folder,
                             const std::filesystem::path& maps, const LanPace& pace = {});

}  // namespace tarn
