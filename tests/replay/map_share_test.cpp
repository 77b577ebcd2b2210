// LAN map sharing: the name and address rules, the request and list readers,
// the server on a real loopback socket (with curl as a real client), the
// connection handler with an injected peer, the fetch, and the commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_raw_server.hpp"
#include "platform/process.hpp"
#include "replay/commands.hpp"
#include "core/text.hpp"
#include "platform/shared_files.hpp"
#include "replay/map_share.hpp"
#include "support/command_call.hpp"
#include "support/cycles.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempDir;

// Tests pair this with port 0, which lets the system choose a free port, so that tests running
// side by side don't collide.
constexpr Ipv4 kLoopback = {127, 0, 0, 1};

// These names become both URL parts and folder names, so the rule is narrow: 120 characters pass
// and 121 don't, and a leading dot, "..", a slash, a quote, a percent sign or a non-ASCII letter
// is refused.
TEST(MapShareRules, PlainNames) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {{"Lake Duel (2)", true}, {"a-b_c.lua", true},  {"", false},       {std::string(120, 'a'), true},
               {std::string(121, 'a'), false}, {".hidden", false}, {"a..b", false}, {"a/b", false},
               {"a~b", false},           {"Kärnten", false},  {"a'b", false},    {"a%20b", false}};
  for (const auto& c : cases) EXPECT_EQ(is_plain_name(c.name), c.plain) << c.name;
}

TEST(MapShareRules, PrivatePeers) {
  for (std::string peer : {"10.1.2.3", "127.0.0.1", "169.254.9.9", "172.16.0.1", "172.31.255.255", "192.168.1.20", "::1"}) {
    EXPECT_TRUE(is_private_peer(peer)) << peer;
  }
  for (std::string peer : {"203.0.113.7", "172.32.0.1", "100.64.0.1", "8.8.8.8", "", "::2", "localhost"}) {
    EXPECT_FALSE(is_private_peer(peer)) << peer;
  }
}

TEST(MapShareRules, PathEncodingAndDecoding) {
  EXPECT_EQ(share_path_encode_loop("Big Map (2)~x"), "Big%20Map%20(2)%7Ex");
  // An escaped slash decodes to a real one, so a path has to be decoded before its parts are
  // checked as plain names; checked the other way round, "a%2fb" would pass for one part.
  EXPECT_EQ(share_path_decode("Big%20Map/a%2fb"), "Big Map/a/b");
  // A percent sign without two hex digits after it is kept as it stands, so decoding has no
  // failure to report.
  EXPECT_EQ(share_path_decode("100%"), "100%");
  EXPECT_EQ(share_path_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(share_path_decode("%FF"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

// A head is done at its blank line or when the peer has closed, whichever comes first. The second
// argument tells the scan about the close, which turns "need more" into "done" for the same kind
// of unfinished text.
TEST(MapShareRules, RequestHeadScan) {
  auto scan = scan_request_head("GET /tarn/maps/A/ HTTP/1.1\r\nHost: x\r\n\r\n", false);
  EXPECT_EQ(scan.state, RequestHeadScan::done);
  EXPECT_EQ(scan.method, "GET");
  EXPECT_EQ(scan.path, "/tarn/maps/A/");
  EXPECT_EQ(scan_request_head("GET /x HTTP/1.1\r\nHost: x\r\n", false).state, RequestHeadScan::need_more);
  EXPECT_EQ(scan_request_head("GET /x", true).state, RequestHeadScan::done);  // the peer closed
  EXPECT_EQ(scan_request_head("GET /\xFF HTTP/1.1\r\n\r\n", false).state, RequestHeadScan::bad);
  // A peer that closes without a word still gives a finished head, with an empty method that the
  // caller has to cope with.
  auto empty = scan_request_head("", true);
  EXPECT_EQ(empty.state, RequestHeadScan::done);
  EXPECT_EQ(empty.method, "");
  // A line of nothing but spaces and tabs counts as the blank line, and a request line of one word
  // leaves the path empty.
  auto blank_header = scan_request_head("POST\r\n  \t\r\n", false);
  EXPECT_EQ(blank_header.state, RequestHeadScan::done);
  EXPECT_EQ(blank_header.path, "");
}

TEST(MapShareRules, FileListReader) {
  // Each line is a size, a space and a name. A carriage return is dropped, a line without a space
  // is skipped, and a size of zero is a valid file.
  auto list = parse_file_list("12 A_scenario.lua\r\nno-space-line\n0 b.lua\n");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<FilePair>{{"A_scenario.lua", 12}, {"b.lua", 0}}));
  // The list comes from another machine, so each kind of bad line has its own case.
  // 18446744073709551616 is 2^64 and doesn't fit the 64-bit size, 536870913 is one byte over 512
  // MiB, and the two largest sizes together would overflow a plain sum.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "the host's map is empty or too big to pass on"},
      {"x a.lua\n", "the host's list of files can't be read"},
      {"18446744073709551616 a.lua\n", "the host's list of files can't be read"},
      {"+1 a.lua\n", "the host's list of files can't be read"},
      {"1 a.lua\n2 a.lua\n", "the host's list of files can't be read"},
      {"1 ../x\n", "the host offered a file with a name we don't take: ../x"},
      {"536870913 a.lua\n", "the host's map is empty or too big to pass on"},
      {"18446744073709551615 a.lua\n18446744073709551615 b.lua\n", "the host's map is empty or too big to pass on"},
  };
  for (const auto& c : cases) {
    auto got = parse_file_list(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.error) << c.body;
  }
  std::string sixty_four, sixty_five;
  // Names f0 to f63 go to the first string and f64 alone to the second; the next line puts the
  // first in front, which gives lists of exactly 64 and 65 files.
  for (int i = 0; i < 65; ++i) (i < 64 ? sixty_four : sixty_five) += "1 f" + std::to_string(i) + "\n";
  sixty_five = sixty_four + sixty_five;
  EXPECT_TRUE(parse_file_list(sixty_four));
  EXPECT_FALSE(parse_file_list(sixty_five));
  // Exactly 512 MiB is still taken; the limit includes its own value.
  EXPECT_TRUE(parse_file_list("536870912 a\n"));
}

TEST(MapShareRules, AnswerHead) {
  // The result is where the blank line's "\r\n\r\n" begins, not where the body does: "HTTP/1.1 200
  // OK" is 15 characters long, so the body starts at 15 + 4 = 19.
  EXPECT_EQ(answer_head_end("HTTP/1.1 200 OK\r\n\r\nbody"), 15u);
  EXPECT_FALSE(answer_head_end("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(answer_status("HTTP/1.1 404 Not Found"), 404);
  // A status that is absent or not a number reads as 0, which is no real HTTP status, so callers
  // need no separate error.
  EXPECT_EQ(answer_status("HTTP/1.1"), 0);
  EXPECT_EQ(answer_status("HTTP/1.1 2x0"), 0);
}

// A maps folder with one offered map.
struct SharedMaps {
  TempDir tmp;
  // Built from tmp, which is declared first and therefore exists by now; swapping the two members
  // would use tmp before its construction.
  fs::path maps = tmp.mkdir("maps");

  // A map is offered only with a scenario file in it, so callers that want it served include a
  // name ending in "_scenario.lua".
  fs::path add_map(const std::string& folder, std::vector<std::pair<std::string, std::string>> files) const {
    for (const auto& [name, bytes] : files) tmp.write(fs::path("maps") / folder / name, bytes);
    return maps / folder;
  }
  // "Big", whose 32 MiB file is more than the socket buffers hold, so a
  // transfer of it stays in flight.
  void add_big_map() const {
    add_map("Big", {{"Big_scenario.lua", "s"}});
    add_sparse("Big", "big.vlmap", 32u << 20);
  }
  // A sparse file of SIZE bytes: the size limits cost no disk.
  void add_sparse(const std::string& folder, const std::string& name, uint64_t size) const {
    fs::create_directories(maps / folder);
    int fd = ::open((maps / folder / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way allocates no data blocks on file systems with sparse files,
    // and the gap reads back as zero bytes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
};

// Owns a server on a free loopback port for the length of a test. Its limits default to the
// launcher's own, and a test shortens just the ones it is about.
struct RunningServer {
  std::unique_ptr<MapShareServer> server;
  explicit RunningServer(const fs::path& maps, ShareLimits limits = {}) {
    auto started = MapShareServer::start({kLoopback, 0}, maps, limits);
    // A constructor can't use ASSERT, which returns from the function, so a failed start is
    // recorded here and leaves the pointer null.
    EXPECT_TRUE(started) << started.error();
    if (started) server = std::move(started).value();
  }
  uint16_t port() const { return server->port(); }
};

// One raw request to the server; the whole answer as received.
std::string raw_request(uint16_t port, std::string_view request) {
  auto stream = platform::TcpStream::connect({kLoopback, port}, std::chrono::seconds(4));
  EXPECT_TRUE(stream);
  if (!stream) return "";
  (void)stream.value().set_read_timeout(std::chrono::seconds(10));
  EXPECT_TRUE(stream.value().write_all(request));
  std::string answer;
  char buffer[4096];
  // Reads until the server closes, which marks the end of the answer. A timeout or a reset ends
  // the loop too and returns what came so far, so an unanswered request shows up as an empty
  // string.
  for (;;) {
    auto got = stream.value().read_some(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    answer.append(buffer, *got);
  }
  return answer;
}

// Tests compare whole answers byte for byte, so this fixes the order and spelling of the headers
// as well as the body, and takes Content-Length from the body itself.
std::string answer_for(int status, std::string_view reason, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The path goes out as given, so callers escape it themselves; that lets the tests send paths such
// as "..%2Fmaps".
std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }

// A peer of RUNNING that has asked for Big's file and read nothing of it yet;
// a failure when it could not connect or ask.
Result<platform::TcpStream> ask_for_the_big_map(const RunningServer& running) {
  // The caller has to keep the returned stream alive: dropping it closes the connection and so
  // ends the transfer the test wants to watch.
  auto peer = platform::TcpStream::connect({kLoopback, running.port()}, std::chrono::seconds(4));
  if (peer && !peer.value().write_all(get("/tarn/maps/Big/big.vlmap")))
    return Result<platform::TcpStream>::failure("the request could not be written");
  return peer;
}

TEST(MapShareServer, AnswersListsFilesAndRefusals) {
  SharedMaps maps;
  // "bad~name" is a real file in the folder but not a plain name, so it must be missing from the
  // list and also answer 404 when asked for directly.
  maps.add_map("Big Map", {{"Big_Map_scenario.lua", "scenario"}, {"b.vlmap", "0123456789"}, {"bad~name", "x"}});
  maps.tmp.mkdir("maps/Big Map/sub");
  maps.tmp.write("maps/Big Map/sub/x.lua", "x");
  maps.add_map("NoScenario", {{"a.lua", "a"}});
  RunningServer running(maps.maps);

  // Just two of the folder's entries are listed: the refused name and the sub-folder are left out.
  // The sizes are the lengths of "scenario" and "0123456789".
  const std::string list = "8 Big_Map_scenario.lua\n10 b.vlmap\n";
  const std::string text = "text/plain";
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {get("/tarn/maps/Big%20Map/"), answer_for(200, "OK", "text/plain; charset=utf-8", list)},
      {get("/tarn/maps/Big%20Map"), answer_for(200, "OK", "text/plain; charset=utf-8", list)},
      {get("/tarn/maps/Big%20Map/b.vlmap"), answer_for(200, "OK", "application/octet-stream", "0123456789")},
      {get("/tarn/maps/Big%20Map/bad~name"), answer_for(404, "Not Found", text, "no such file in that map")},
      {get("/tarn/maps/Big%20Map/sub/x.lua"), answer_for(404, "Not Found", text, "no such file in that map")},
      {get("/tarn/maps/Big%20Map/sub"), answer_for(404, "Not Found", text, "no such file in that map")},
      {get("/tarn/maps/NoScenario/"), answer_for(404, "Not Found", text, "no such map here")},
      {get("/tarn/maps/..%2Fmaps/"), answer_for(404, "Not Found", text, "no such map here")},
      {get("/other/Big%20Map/"), answer_for(404, "Not Found", text, "no such map here")},
      {"POST /tarn/maps/Big%20Map/ HTTP/1.1\r\n\r\n", answer_for(405, "Method Not Allowed", text, "GET only")},
      {"HEAD /tarn/maps/Big%20Map/ HTTP/1.1\r\n\r\n", answer_for(405, "Method Not Allowed", text, "GET only")},
      {"GET /tarn/maps/\xFF/ HTTP/1.1\r\n\r\n", ""},  // not UTF-8: closed unanswered
  };
  // One server takes all the cases in turn, each on a new connection, so a refused request must
  // not stop it from serving the next.
  for (const auto& c : cases) EXPECT_EQ(raw_request(running.port(), c.request), c.answer) << c.request;
}

TEST(MapShareServer, APublicPeerIsRefusedAfterItsRequest) {
  SharedMaps maps;
  maps.add_map("A", {{"A_scenario.lua", "s"}});
  // A real loopback connection would count as private, so the test accepts the connection itself
  // and can hand the handler a public address as the peer.
  auto listener = platform::TcpListener::listen({kLoopback, 0});
  ASSERT_TRUE(listener) << listener.error();
  auto client = platform::TcpStream::connect({kLoopback, listener->port()}, std::chrono::seconds(4));
  ASSERT_TRUE(client);
  auto accepted = listener.value().accept();
  ASSERT_TRUE(accepted);
  // The request is written before the handler runs, because the handler works on this same thread
  // and would otherwise wait for a head that can't come.
  ASSERT_TRUE(client.value().write_all(get("/tarn/maps/A/")));
  serve_map_connection(std::move(accepted).value(), "203.0.113.7", maps.maps);
  std::string answer;
  char buffer[1024];
  (void)client.value().set_read_timeout(std::chrono::seconds(5));
  for (;;) {
    auto got = client.value().read_some(buffer, sizeof buffer);
    if (!got || *got == 0) break;
    answer.append(buffer, *got);
  }
  EXPECT_EQ(answer, answer_for(403, "Forbidden", "text/plain", "not on this network"));
}

TEST(MapShareServer, ALinkSwappedInIsNeverServed) {
  SharedMaps maps;
  maps.add_map("A", {{"A_scenario.lua", "s"}});
  maps.tmp.write("secret.txt", "secret");
  // The link has a name that is allowed and points to a readable file outside the maps folder, so
  // being a link is the one reason left to keep it out.
  fs::create_symlink(maps.tmp / "secret.txt", maps.maps / "A" / "b.lua");
  fs::create_directory_symlink(maps.maps / "A", maps.maps / "L");
  auto files = offered_map_files(maps.maps, "A");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<FilePair>{{"A_scenario.lua", 1}}));
  EXPECT_FALSE(offered_map_files(maps.maps, "L"));  // a linked map folder is not offered
  // Even when the list was taken before the swap, the file is opened without following links.
  EXPECT_FALSE(platform::PlainFileReader::open(maps.maps / "A", "b.lua"));
  // The same call on a regular file succeeds, which shows that the refusal above is due to the
  // link and not to the folder.
  EXPECT_TRUE(platform::PlainFileReader::open(maps.maps / "A", "A_scenario.lua"));
}

TEST(MapShareServer, LimitsAtExactly64FilesAnd512MiB) {
  SharedMaps maps;
  maps.add_map("Full", {{"Full_scenario.lua", ""}});
  // The scenario, f1 to f62 and "big" make 1 + 62 + 1 = 64 files. All but "big" are empty, so the
  // total is exactly kMapMaxBytes and both limits are met at once.
  for (int i = 1; i < 63; ++i) maps.add_sparse("Full", "f" + std::to_string(i), 0);
  maps.add_sparse("Full", "big", kMapMaxBytes);
  ASSERT_TRUE(offered_map_files(maps.maps, "Full"));
  EXPECT_EQ(offered_map_files(maps.maps, "Full")->size(), 64u);

  maps.add_map("TooMany", {{"T_scenario.lua", ""}});
  // 64 empty files and the scenario make 65, one too many while the total size is zero.
  for (int i = 0; i < 64; ++i) maps.add_sparse("TooMany", "f" + std::to_string(i), 0);
  EXPECT_FALSE(offered_map_files(maps.maps, "TooMany"));

  // The scenario's single byte on top of a file of kMapMaxBytes takes the map one byte over, with
  // just two files.
  maps.add_map("TooBig", {{"T_scenario.lua", "x"}});
  maps.add_sparse("TooBig", "big", kMapMaxBytes);
  EXPECT_FALSE(offered_map_files(maps.maps, "TooBig"));
}

TEST(MapShareServer, CurlFetchesAFileAsAClientWould) {
  SharedMaps maps;
  std::string bytes(300'000, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero bytes and line ends among them, so any
  // treatment of the file as text would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  maps.add_map("A", {{"A_scenario.lua", "s"}, {"A.vlmap", bytes}});
  // With pieces of 4096 bytes the 300'000 bytes take 74 of them: 73 full ones make 299'008, and
  // the last holds 992. Loop and partial end are both exercised.
  RunningServer running(maps.maps, ShareLimits{.piece = 4096});
  fs::path out = maps.tmp / "out.vlmap";
  auto curl = platform::run_quiet(
      "curl", {"-sS", "--fail", "-o", out.string(), "http://127.0.0.1:" + std::to_string(running.port()) + "/tarn/maps/A/A.vlmap"});
  ASSERT_TRUE(curl.started) << curl.start_error;
  EXPECT_EQ(curl.exit_code, 0) << curl.err;
  EXPECT_EQ(testing::read_file(out), bytes);
}

TEST(MapShareServer, ConnectionsBeyondTheCapAreClosedAndASilentPeerTimesOut) {
  SharedMaps maps;
  maps.add_map("A", {{"A_scenario.lua", "s"}});
  RunningServer running(maps.maps, ShareLimits{.max_connections = 1, .head_time = std::chrono::milliseconds(300)});
  auto silent = platform::TcpStream::connect({kLoopback, running.port()}, std::chrono::seconds(4));
  ASSERT_TRUE(silent);
  // The server accepts on its own time. Without this wait the next request could be taken first
  // and get the single slot.
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 1; }));
  EXPECT_EQ(raw_request(running.port(), get("/tarn/maps/A/")), "");  // over the cap: closed unanswered
  // The silent one is dropped once its head time has passed; the slot is free again.
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 0; }));
  EXPECT_EQ(raw_request(running.port(), get("/tarn/maps/A/")),
            answer_for(200, "OK", "text/plain; charset=utf-8", "1 A_scenario.lua\n"));
}

// One raw request to the server on 127.0.0.1 from the loopback address FROM.
std::string raw_request_from(const char* from, uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &source.sin_addr);
  // The source port is left at zero, so the system picks one and repeated requests from the same
  // address don't clash.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // recv gives 0 when the server closes and -1 on an error or after the ten-second wait; either
    // ends the answer.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  } else {
    ADD_FAILURE() << "no request from " << from;
  }
  ::close(fd);
  return answer;
}

// One peer that keeps idle connections open takes only its own few slots;
// another machine (here another loopback address) is still served.
TEST(MapShareServer, OnePeersIdleConnectionsLeaveRoomForOthers) {
  SharedMaps maps;
  maps.add_map("A", {{"A_scenario.lua", "s"}});
  // With a minute for the head, the idle connections can't time out during the test, so a slot
  // that frees itself can't hide a missing cap.
  const ShareLimits limits{.head_time = std::chrono::seconds(60)};
  // The test means something only if one peer's slots are fewer than all of them; otherwise the
  // second address would find the server full.
  ASSERT_LT(limits.max_per_peer, limits.max_connections);
  RunningServer running(maps.maps, limits);
  const std::string list = answer_for(200, "OK", "text/plain; charset=utf-8", "1 A_scenario.lua\n");

  // Holding the streams here keeps their connections open; clearing the vector closes them all and
  // gives the slots back.
  std::vector<platform::TcpStream> idle;
  for (size_t i = 0; i < limits.max_per_peer; ++i) {
    auto stream = platform::TcpStream::connect({kLoopback, running.port()}, std::chrono::seconds(4));
    ASSERT_TRUE(stream);
    idle.push_back(std::move(stream).value());
  }
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == limits.max_per_peer; }));
  EXPECT_EQ(raw_request_from("127.0.0.1", running.port(), get("/tarn/maps/A/")), "");  // over its own cap
  EXPECT_EQ(raw_request_from("127.0.0.2", running.port(), get("/tarn/maps/A/")), list);

  idle.clear();  // once the idle ones are gone, the first peer is served again
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 0; }));
  EXPECT_EQ(raw_request_from("127.0.0.1", running.port(), get("/tarn/maps/A/")), list);
}

// Switching sharing off ends a transfer in flight: a peer in the middle of a
// 32 MiB file gets no more of it within moments, and its slot is free.
TEST(MapShareServer, StopEndsATransferInFlight) {
  SharedMaps maps;
  maps.add_big_map();
  RunningServer running(maps.maps);
  auto peer = ask_for_the_big_map(running);
  ASSERT_TRUE(peer);
  char buffer[64 * 1024];
  uint64_t received = 0;
  // Taking 1 MiB of the 32 first proves that the body is being sent, so the stop below meets a
  // running transfer and not one still to begin.
  while (received < (1u << 20)) {  // the transfer is under way
    auto got = peer.value().read_some(buffer, sizeof buffer, std::chrono::seconds(10));
    ASSERT_TRUE(got && *got > 0);
    received += *got;
  }
  // The peer reads no more for now: the server is held in a write, the way a slow peer holds it.
  ASSERT_EQ(running.server->active_connections(), 1u);

  auto stopped = std::chrono::steady_clock::now();
  running.server->stop();
  // stop() is followed by a wait because the connection's slot may be given back a moment later
  // than the call returns.
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 0; },
                                  std::chrono::seconds(2)));
  for (;;) {  // what the socket buffers already held, then the end
    auto got = peer.value().read_some(buffer, sizeof buffer, std::chrono::seconds(10));
    if (!got || *got == 0) break;
    received += *got;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
  // What was already in the socket buffers still arrives after the stop. Half the file leaves
  // ample room for that and still shows that the transfer was cut.
  EXPECT_LT(received, uint64_t{16} << 20) << "the rest of the file never went out";
}

// A peer that asks for a file and then takes nothing is let go after the
// write time at the latest, and at the whole answer's bound when that comes
// first (the bound that a peer taking a byte now and then meets): neither
// holds its slot for long.
TEST(MapShareServer, APeerThatStopsReadingIsLetGo) {
  SharedMaps maps;
  maps.add_big_map();
  // Each case shortens the one bound it is about. So high a floor_rate allows next to no time for
  // the file's size, which leaves answer_time to end the second one.
  struct Case {
    const char* what;
    ShareLimits limits;
  } cases[] = {
      {"silent", ShareLimits{.write_time = std::chrono::milliseconds(300)}},
      {"slower than the floor", ShareLimits{.answer_time = std::chrono::milliseconds(300), .floor_rate = 1u << 30}},
  };
  for (const auto& c : cases) {
    RunningServer running(maps.maps, c.limits);
    auto peer = ask_for_the_big_map(running);
    ASSERT_TRUE(peer) << c.what;
    // The count has to be seen at 1 before it is awaited at 0; it is 0 before the server has
    // accepted as well, and the second wait would then pass without any peer.
    ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 1; })) << c.what;
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 0; })) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << c.what;
  }
}

// With the launcher's own limits: eight peers holding four such connections
// each fill every slot, so a silent one must go within seconds, not a minute.
TEST(MapShareServer, ByDefaultASilentPeerIsLetGoWithinSeconds) {
  SharedMaps maps;
  maps.add_big_map();
  RunningServer running(maps.maps);
  auto peer = ask_for_the_big_map(running);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 1; }));
  auto asked = std::chrono::steady_clock::now();
  // The wait is longer than the 15 seconds allowed below, so a server that is a little slow fails
  // on the measured time instead of on the wait.
  ASSERT_TRUE(testing::wait_until([&] { return running.server->active_connections() == 0; }, std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
}

TEST(MapShareServer, StopFreesThePortAtOnce) {
  SharedMaps maps;
  RunningServer running(maps.maps);
  uint16_t port = running.port();
  running.server->stop();
  // This server stays alive in `again` and holds the port, which is what makes the next start
  // fail.
  auto again = MapShareServer::start({kLoopback, port}, maps.maps);
  ASSERT_TRUE(again) << again.error();
  auto taken = MapShareServer::start({kLoopback, port}, maps.maps);
  ASSERT_FALSE(taken);
  // Just the beginning is compared, since the reason after the colon comes from the system and may
  // differ.
  EXPECT_TRUE(taken.error().starts_with("port " + std::to_string(port) + " couldn't be opened: ")) << taken.error();
}

TEST(MapFetch, CopiesAMapByteForByte) {
  SharedMaps host;
  std::string big(1 << 20, 'v');
  // The map covers a name that needs escaping, a file larger than one read and an empty file,
  // which must be created although no byte of it arrives.
  host.add_map("Lake (2)", {{"Lake_scenario.lua", "s"}, {"Lake.vlmap", big}, {"empty.lua", ""}});
  RunningServer running(host.maps);
  TempDir here;
  fs::path maps = here / "my maps";  // made by the fetch
  auto fetched = fetch_map(kLoopback, running.port(), "Lake (2)", maps);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->files, 3u);
  EXPECT_EQ(fetched->bytes, big.size() + 1);
  EXPECT_EQ(testing::read_file(maps / "Lake (2)" / "Lake.vlmap"), big);
  EXPECT_TRUE(fs::is_regular_file(maps / "Lake (2)" / "empty.lua"));
  EXPECT_EQ(names_in(maps), std::vector<std::string>{"Lake (2)"});  // nothing staged is left

  // A map that is there already is refused rather than overwritten or merged, so a second fetch
  // can't change the player's copy.
  auto again = fetch_map(kLoopback, running.port(), "Lake (2)", maps);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Lake (2) is in your maps folder already");
  EXPECT_EQ(fetch_map(kLoopback, running.port(), "a/b", maps).error(), "not a map's folder name: a/b");
  // The address is held to the same private ranges as the server's peers, so a public host gets
  // its own message instead of a connection error.
  EXPECT_EQ(fetch_map({8, 8, 8, 8}, running.port(), "Other", maps).error(), "that host isn't on this network");
  EXPECT_EQ(fetch_map(kLoopback, running.port(), "Missing", maps).error(), "the host said 404: no such map here");
}

// A map of the player's may be called "Foo.part": a fetch of "Foo", failed
// or whole, leaves it as it was and leaves nothing of its own beside it.
TEST(MapFetch, APlayersMapNamedFooPartIsKept) {
  TempDir here;
  here.write("Foo.part/Foo.vlmap", "mine");
  // The space after the slash tells the two requests apart: the list's path ends there, while a
  // file's path goes on with the name. The list promises 3 bytes and the file brings 2.
  fakes::FakeRawServer liar([](const std::string& request) {
    std::string body = request.starts_with("GET /tarn/maps/Foo/ ") ? "3 Foo_scenario.lua\n" : "ab";
    return fakes::RawReply{fakes::raw_head("200 OK", {"Content-Length: " + std::to_string(body.size())}) + body};
  });
  EXPECT_EQ(fetch_map(kLoopback, static_cast<uint16_t>(liar.port()), "Foo", here.path()).error(),
            "Foo_scenario.lua came with 2 bytes, not 3");
  // The failed fetch leaves neither "Foo" nor any staging folder of its own, and the player's
  // similarly named folder is still there.
  EXPECT_EQ(names_in(here.path()), std::vector<std::string>{"Foo.part"});

  SharedMaps host;
  host.add_map("Foo", {{"Foo_scenario.lua", "s"}, {"Foo.vlmap", "shared"}});
  RunningServer running(host.maps);
  auto fetched = fetch_map(kLoopback, running.port(), "Foo", here.path());
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(names_in(here.path()), (std::vector<std::string>{"Foo", "Foo.part"}));
  EXPECT_EQ(testing::read_file(here / "Foo.part/Foo.vlmap"), "mine");
  EXPECT_EQ(testing::read_file(here / "Foo/Foo.vlmap"), "shared");
}

// A host that lies: its list and its file bodies are scripted.
TEST(MapFetch, AHostThatLiesLeavesNothingBehind) {
  // Too few bytes, too many bytes and a repeated name: a copy is kept only when it matches the
  // list exactly.
  struct Case {
    std::string list;
    std::string file;  // the body of every file request
    std::string error;
  } cases[] = {
      {"3 a_scenario.lua\n", "ab", "a_scenario.lua came with 2 bytes, not 3"},
      {"3 a_scenario.lua\n", "abcd", "a_scenario.lua came with 4 bytes, not 3"},
      {"1 a_scenario.lua\n1 a_scenario.lua\n", "a", "the host's list of files can't be read"},
  };
  for (const auto& c : cases) {
    // The handler refers to this round's case by reference, which holds because the host is
    // destroyed before the loop moves on.
    fakes::FakeRawServer host([&](const std::string& request) {
      std::string body = request.starts_with("GET /tarn/maps/M/ ") ? c.list : c.file;
      return fakes::RawReply{fakes::raw_head("200 OK", {"Content-Length: " + std::to_string(body.size())}) + body};
    });
    TempDir here;
    auto fetched = fetch_map(kLoopback, static_cast<uint16_t>(host.port()), "M", here.path());
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
    EXPECT_EQ(names_in(here.path()), std::vector<std::string>{});
  }
  // The answer ends inside a header, before any blank line, so there is no complete head to read a
  // status from.
  fakes::FakeRawServer cut([](const std::string&) { return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-"}; });
  TempDir here;
  EXPECT_EQ(fetch_map(kLoopback, static_cast<uint16_t>(cut.port()), "M", here.path()).error(),
            "the host's answer was cut short");
}

// A host that sends a byte every 20 ms: every read's wait is short, the whole never comes.
TEST(MapFetch, ATricklingHostIsLetGoAtTheWholeBound) {
  LanPace pace;
  // At a byte every 20 ms about ten bytes come within 200 ms, too few for even the answer's head,
  // so the fetch has to give up on the total time.
  pace.base = std::chrono::milliseconds(200);
  pace.floor_rate = uint64_t{1} << 30;  // the base alone bounds these small answers
  auto host_trickling = [](bool the_list) {
    return std::make_unique<fakes::FakeRawServer>([the_list](const std::string& request) {
      const bool list = request.starts_with("GET /tarn/maps/M/ ");
      std::string body = list ? "3 a_scenario.lua\n" : "abc";
      // the_list picks which answer trickles. When it is true the list is slow and the fetch ends
      // there; when false the list comes at once and the first file is slow, after staging may
      // have begun.
      const bool slow = list == the_list;
      if (slow) body += std::string(60000, ' ');  // more than ever comes in time
      fakes::RawReply reply{fakes::raw_head("200 OK", {"Content-Length: " + std::to_string(body.size())}) + body};
      if (slow) reply.trickle = std::chrono::milliseconds(20);
      return reply;
    });
  };
  for (bool the_list : {true, false}) {
    auto host = host_trickling(the_list);
    TempDir here;
    auto fetched = fetch_map(kLoopback, static_cast<uint16_t>(host->port()), "M", here.path(), pace);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "the host was too slow: its answer didn't come whole in time") << the_list;
    EXPECT_EQ(names_in(here.path()), std::vector<std::string>{}) << the_list;
  }
  // Fetch after fetch leaves no thread or descriptor behind.
  auto host = host_trickling(false);
  TempDir here;
  auto fetch = [&] { (void)fetch_map(kLoopback, static_cast<uint16_t>(host->port()), "M", here.path(), pace); };
  // Forty fetches that all run into the time bound would add up to a visible count if each left
  // even one thread or descriptor open.
  EXPECT_EQ(testing::what_cycles_leave(fetch, 40), "");
}

TEST(MapShareCommands, OffThenOnAtOnceAndFetchThroughTheCommand) {
  TempDir tmp;
  fs::path maps = tmp / "home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
  // This one maps folder is both what the server offers and where the fetch puts its copies,
  // because the commands run in the test's own process.
  tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/A/A_scenario.lua", "s");
  auto probe = platform::TcpListener::listen({kLoopback, 0});
  ASSERT_TRUE(probe);
  std::string port = std::to_string(probe->port());
  // The listener is destroyed here, before map_share is called, because the server has to bind the
  // same port.
  probe = Result<platform::TcpListener>::failure("");  // frees the port for the server
  testing::ScopedEnv env({{"HOME", (tmp / "home").string()},
                          {"XDG_CONFIG_HOME", (tmp / "home/.config").string()},
                          {"TARN_MAP_SHARE_PORT", port}});
  Json on = {{"ok", true}, {"on", true}, {"port", std::stoi(port)}};
  Json off = {{"ok", true}, {"on", false}};
  // Switching off while nothing is shared is a success, not an error.
  EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", false}}), off);
  EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", true}}), on);
  // Switching on twice gives the same answer as once: the running server is kept or replaced, and
  // its own port is no obstacle.
  EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", true}}), on);
  // Each round needs the port free the moment "off" has answered, so a listener closed later in
  // the background would make the next "on" fail.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", false}}), off);
    EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", true}}), on);
  }

  fs::remove_all(maps / "B");
  EXPECT_EQ(testing::call_command(&commands::map_fetch, std::nullopt, {{"address", "localhost"}, {"folder", "A"}}),
            testing::failure("Not an address on this network: localhost"));
  // Host and guest share the folder, so A is present already. The command wraps the fetch's own
  // message in a sentence and adds where the host switches sharing on.
  EXPECT_EQ(testing::call_command(&commands::map_fetch, std::nullopt, {{"address", "127.0.0.1:15000"}, {"folder", "A"}}),
            testing::failure("The map couldn't be fetched: A is in your maps folder already. The host shares its "
                             "maps from its Multiplayer page."));
  // A has to leave the top of the maps folder, or the fetch would stop at "already" again and not
  // ask the host.
  fs::rename(maps / "A", tmp / "A-away");
  fs::create_directories(maps / "Shared");
  fs::rename(tmp / "A-away", maps / "Shared" / "A");  // not offered any more: a sub-folder
  // The refusal now comes from the host: only folders directly in the maps folder are offered, and
  // A lies one level deeper.
  EXPECT_EQ(testing::call_command(&commands::map_fetch, std::nullopt, {{"address", "127.0.0.1"}, {"folder", "A"}}),
            testing::failure("The map couldn't be fetched: the host said 404: no such map here. The host shares its "
                             "maps from its Multiplayer page."));
  // The server belongs to the process and not to this test's objects, so it is switched off before
  // the folder and the environment it relies on go away.
  EXPECT_EQ(testing::call_command(&commands::map_share, std::nullopt, {{"on", false}}), off);
}

}  // namespace
}  // namespace tarn
