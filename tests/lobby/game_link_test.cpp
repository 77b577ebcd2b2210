#include "lobby/game_link.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket_owner.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// What the reader thread handed on, as the worker's channel would hold it.
struct RecordingSink {
  std::mutex lock;
  std::vector<GameMessage> messages;
  std::vector<std::string> lost;
  bool closed = false;  // the worker has gone: messages are refused

  GameSink sink() {
    return GameSink{[this](GameMessage m) {
                      std::lock_guard<std::mutex> guard(lock);
                      if (closed) return false;
                      messages.push_back(std::move(m));
                      return true;
                    },
                    [this](const std::string& reason) {
                      std::lock_guard<std::mutex> guard(lock);
                      lost.push_back(reason);
                    }};
  }
  size_t message_count() {
    std::lock_guard<std::mutex> guard(lock);
    return messages.size();
  }
  size_t lost_count() {
    std::lock_guard<std::mutex> guard(lock);
    return lost.size();
  }
};

struct Listening {
  platform::TcpListener listener;
  uint16_t port;
};

Listening listen_for_game() {
  auto listener = bind_game_listener();
  EXPECT_TRUE(listener.ok()) << listener.error();
  uint16_t port = socket_local_port(*listener);
  return {std::move(listener).value(), port};
}

platform::TcpStream connect_game(uint16_t port) {
  return platform::TcpStream::connect(Ipv4Endpoint{{127, 0, 0, 1}, port}, 2s).value();
}

std::string read_exactly(platform::TcpStream& stream, size_t size) {
  std::string out(size, '\0');
  size_t at = 0;
  while (at < size) {
    auto got = stream.read_some(out.data() + at, size - at, 5s);
    if (!got || *got == 0) break;
    at += *got;
  }
  out.resize(at);
  return out;
}

// A game that connects after DELAY, with the launcher's end and its recorder.
struct Connected {
  Listening listening;
  RecordingSink recorder;
  std::optional<platform::TcpStream> game;
  std::shared_ptr<GameLink> link;
  std::string error;

  explicit Connected(std::chrono::milliseconds delay = 0ms, Listening at = listen_for_game())
      : listening(std::move(at)) {
    std::thread connect([&] {
      std::this_thread::sleep_for(delay);
      game.emplace(connect_game(listening.port));
    });
    auto accepted = accept_game(listening.listener, 5s, recorder.sink());
    connect.join();
    if (accepted) link = accepted.value();
    else error = accepted.error();
  }
};

TEST(GameLink, ListenerIsOnLoopbackWithAPortOfTheSystems) {
  auto listening = listen_for_game();
  EXPECT_NE(listening.port, 0);
  auto game = connect_game(listening.port);
  EXPECT_EQ(game.peer_endpoint()->address, (Ipv4{127, 0, 0, 1}));
}

TEST(GameLink, PeerCheckTakesOnlyLoopbackOfThisUser) {
  std::array<uint8_t, 16> v6_loopback{}, v6_other{}, v4_mapped{};
  v6_loopback[15] = 1;
  v6_other[15] = 2;
  v4_mapped[10] = v4_mapped[11] = 0xFF;
  v4_mapped[12] = 127;
  v4_mapped[15] = 1;
  struct Case {
    SocketAddress peer;
    std::optional<uint32_t> owner;
    bool accepted;
  } cases[] = {
      {SocketAddress::loopback_v4(4000), 1000, true},
      {SocketAddress::v4({127, 8, 9, 10}, 4000), 1000, true},
      {SocketAddress::v6(v6_loopback, 4000), 1000, true},
      {SocketAddress::v6(v4_mapped, 4000), 1000, true},
      {SocketAddress::v4({10, 0, 0, 5}, 4000), 1000, false},
      {SocketAddress::v4({128, 0, 0, 1}, 4000), 1000, false},
      {SocketAddress::v6(v6_other, 4000), 1000, false},
      {SocketAddress::loopback_v4(4000), 1001, false},          // another account's socket
      {SocketAddress::loopback_v4(4000), std::nullopt, false},  // gone before it could be looked up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_peer_accepted(c.peer, c.owner, 1000), c.accepted) << c.peer.text();
  }
}

TEST(GameLink, NoConnectionWithinTheWait) {
  auto listening = listen_for_game();
  RecordingSink recorder;
  auto start = std::chrono::steady_clock::now();
  auto link = accept_game(listening.listener, 150ms, recorder.sink());
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "the game didn't connect");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(GameLink, ALateConnectionWithinTheWaitIsTaken) {
  Connected c(300ms);
  ASSERT_TRUE(c.link) << c.error;
  ASSERT_TRUE(post_game_message(*c.link, new_game_message("Exit")).ok());
  EXPECT_EQ(read_exactly(*c.game, 12), std::string("\x04\x00\x00\x00" "Exit" "\x00\x00\x00\x00", 12));
}

TEST(GameLink, AnotherAccountsConnectionIsClosedAndTheWaitGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another account";
  auto listening = listen_for_game();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t intruder = fork();
  if (intruder == 0) {
    // Another local account connects first and waits to see what it gets.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(listening.port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) _exit(3);
    (void)!write(ready[1], "x", 1);
    char byte;
    ssize_t n = recv(fd, &byte, 1, 0);  // 0: closed by the launcher
    _exit(n == 0 ? 0 : 4);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  Connected c(200ms, std::move(listening));
  ASSERT_TRUE(c.link) << c.error;
  int status = 0;
  waitpid(intruder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the intruder was closed, not served";
  ASSERT_TRUE(post_game_message(*c.link, new_game_message("Exit")).ok());
  EXPECT_EQ(read_exactly(*c.game, 12).size(), 12u) << "our own game got the link";
}

TEST(GameLink, ReaderHandsOnMessagesThenOneLinkLostForACutFrame) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  auto& recorder = c.recorder;
  auto& game = c.game;
  std::string state = write_game_message(new_game_message("GameState", {game_arg_string("Idle")}));
  ASSERT_TRUE(game->write_all(state + state.substr(0, 9)).ok());
  game->shutdown();
  ASSERT_TRUE(testing::wait_until([&] { return recorder.lost_count() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.message_count(), 1u);
  EXPECT_EQ(recorder.lost_count(), 1u);
  EXPECT_EQ(recorder.messages[0].command, "GameState");
  EXPECT_EQ(recorder.lost[0], "the stream ended");
}

TEST(GameLink, AMalformedFrameEndsTheLink) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  auto& recorder = c.recorder;
  auto& game = c.game;
  std::string oversize = std::string("\x01\x01\x00\x00", 4) + std::string(257, 'A');
  ASSERT_TRUE(game->write_all(oversize).ok());
  ASSERT_TRUE(testing::wait_until([&] { return recorder.lost_count() == 1; }));
  EXPECT_EQ(recorder.lost[0], "a string too long");
  // The reader has let go of its handle; the game sees the end once ours goes too.
  c.link.reset();
  char byte;
  auto got = game->read_some(&byte, 1, 5s);
  EXPECT_TRUE(!got.ok() || *got == 0);
}

TEST(GameLink, FramesFromManyWritersNeverInterleave) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  auto& game = c.game;
  const std::string big(200 * 1024, 'n');  // larger than a socket buffer: written in parts
  constexpr int kWriters = 4, kEach = 10;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(post_game_message(*c.link, new_game_message("KestruneNotice", {game_arg_string(big),
                                                                                         game_arg_int(w)}))
                        .ok());
      }
    });
  }
  size_t at = 0;
  std::string stream;
  std::string expected_head = write_game_message(new_game_message("KestruneNotice", {game_arg_string(big), game_arg_int(0)}));
  const size_t frame_size = expected_head.size();
  std::string all = read_exactly(*game, frame_size * kWriters * kEach);
  for (auto& t : writers) t.join();
  ASSERT_EQ(all.size(), frame_size * kWriters * kEach);
  GameByteSource source = [&](char* out, size_t size) -> Result<size_t> {
    size_t n = std::min(size, all.size() - at);
    std::memcpy(out, all.data() + at, n);
    at += n;
    return n;
  };
  int per_writer[kWriters] = {};
  for (int i = 0; i < kWriters * kEach; ++i) {
    auto message = read_game_message(source);
    ASSERT_TRUE(message.ok()) << message.error();
    ASSERT_EQ(game_arg_text(*message, 0), big);
    ++per_writer[std::stoi(game_arg_text(*message, 1))];
  }
  for (int count : per_writer) EXPECT_EQ(count, kEach);
}

TEST(GameLink, AWriteToAGoneGameFailsWithoutASignal) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  auto& recorder = c.recorder;
  auto& game = c.game;
  game.reset();
  ASSERT_TRUE(testing::wait_until([&] { return recorder.lost_count() == 1; }));
  Status status = Status::success();
  for (int i = 0; i < 50 && status.ok(); ++i) status = post_game_message(*c.link, new_game_message("Exit"));
  EXPECT_FALSE(status.ok());
}

// A game that stops reading fills the connection; the writer must not wait
// for it for ever: once the queue stays full, the link is lost and says so.
TEST(GameLink, AGameThatStopsReadingLosesTheLinkInsteadOfHoldingTheWriter) {
  Listening listening = listen_for_game();
  RecordingSink recorder;
  std::optional<platform::TcpStream> game;
  std::thread connect([&] { game.emplace(connect_game(listening.port)); });
  auto accepted = accept_game(listening.listener, 5s, recorder.sink(), nullptr, GameLinkLimits{64 * 1024, 50ms});
  connect.join();
  ASSERT_TRUE(accepted) << accepted.error();
  const GameMessage big = new_game_message("KestruneNotice", {game_arg_string(std::string(64 * 1024, 'n'))});
  // Far more than the system's buffers hold; the game reads none of it.
  Status status = Status::success();
  for (int posts = 0; posts < 10000 && status.ok(); ++posts) status = post_game_message(**accepted, big);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kGameStoppedReading);
  // Both directions end: the reader reports the link lost, and every later post fails at once.
  EXPECT_TRUE(testing::wait_until([&] { return recorder.lost_count() == 1; }));
  EXPECT_FALSE(post_game_message(**accepted, new_game_message("Exit")).ok());
}

// The game is judged by its progress: one that reads slowly, or stops for
// a moment as on a busy machine, keeps its link however long the queue stays
// full, and every byte arrives in order.
TEST(GameLink, ASlowOrPausedReaderIsNeverCut) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  const std::string bite(64 * 1024, 'n');
  constexpr int kFrames = 128;  // 8 MiB: far more than the system's buffers and the queue hold
  std::thread reader([&] {
    std::vector<char> buffer(64 * 1024);
    size_t total = 0;
    const size_t frame_size = write_game_message(new_game_message("KestruneNotice", {game_arg_string(bite)})).size();
    bool paused = false;
    while (total < frame_size * kFrames) {
      if (!paused && total > frame_size * kFrames / 3) {
        paused = true;
        std::this_thread::sleep_for(1500ms);  // the game stops for a moment
      }
      auto got = c.game->read_some(buffer.data(), buffer.size(), 5s);
      if (!got || *got == 0) break;
      total += *got;
      std::this_thread::sleep_for(10ms);  // and reads slowly
    }
    EXPECT_EQ(total, frame_size * kFrames);
  });
  for (int i = 0; i < kFrames; ++i) {
    Status posted = post_game_message(*c.link, new_game_message("KestruneNotice", {game_arg_string(bite)}));
    ASSERT_TRUE(posted.ok()) << i << ": " << posted.error();
  }
  reader.join();
  EXPECT_EQ(c.recorder.lost_count(), 0u);
}

// A game that takes nothing more while bytes wait loses its link within the
// stall time, below the 4 s a closing game is given.
TEST(GameLink, AStoppedReaderIsStillCut) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  const GameMessage big = new_game_message("KestruneNotice", {game_arg_string(std::string(64 * 1024, 'n'))});
  // The system's buffers and the queue fill; then a post waits for room
  // until the game counts as stopped. The bound runs from that post's start,
  // not from the filling, which a slow machine may take long over.
  auto waiting_began = std::chrono::steady_clock::now();
  Status status = Status::success();
  for (int posts = 0; posts < 4096 && status.ok(); ++posts) {
    waiting_began = std::chrono::steady_clock::now();
    status = post_game_message(*c.link, big);
  }
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kGameStoppedReading);
  EXPECT_LT(std::chrono::steady_clock::now() - waiting_began, 4s + 1500ms);
  EXPECT_TRUE(testing::wait_until([&] { return c.recorder.lost_count() == 1; }));
  EXPECT_FALSE(post_game_message(*c.link, new_game_message("Exit")).ok());
}

TEST(GameLink, TheReaderEndsWithTheLinkAndWhenNobodyListens) {
  Connected c;
  ASSERT_TRUE(c.link) << c.error;
  auto& recorder = c.recorder;
  auto& game = c.game;
  EXPECT_EQ(testing::threads_named("tarn-ulxnet-in"), 1u);
  {
    std::lock_guard<std::mutex> guard(recorder.lock);
    recorder.closed = true;
  }
  ASSERT_TRUE(game->write_all(write_game_message(new_game_message("GameState", {game_arg_string("Lobby")}))).ok());
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-ulxnet-in") == 0; }, 2s));
  EXPECT_EQ(recorder.lost_count(), 0u) << "a closed channel ends the reader without a link-lost event";
}

}  // namespace
}  // namespace tarn
