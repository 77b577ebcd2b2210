// The fake game's scripted lobby-protocol mode, against the launcher's own
// link, relay link and the fake relay: what the session tests build on.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "fakes/fake_game/fake_game.hpp"
#include "fakes/fake_relay.hpp"
#include "lobby/game_link.hpp"
#include "lobby/relay_link.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Starts the fake game as a child process with a JSON script and checks what it does over a real
// launcher link, a real relay link and a fake relay. ScriptedGame binds the listener and launches
// the child, accept_game takes its connection, and from then on messages from the game land in
// Channel through the sink callbacks. These callbacks may run on another thread, so Channel's lock
// guards both the messages and the count of lost links, and the tests poll it with wait_until.
// What the game itself received is read back from the file it writes.
struct Channel {
  std::mutex lock;
  std::vector<GameMessage> messages;
  int lost = 0;
  // The callbacks capture this Channel's address, so it has to outlive every call the link makes
  // to them. Returning true keeps messages coming; false would tell the reader that nobody
  // listens.
  GameSink sink() {
    return {[this](GameMessage m) {
              std::lock_guard<std::mutex> g(lock);
              messages.push_back(std::move(m));
              return true;
            },
            [this](const std::string&) {
              std::lock_guard<std::mutex> g(lock);
              ++lost;
            }};
  }
  bool has(const std::string& command) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& m : messages) {
      if (m.command == command) return true;
    }
    return false;
  }
  int lost_count() {
    std::lock_guard<std::mutex> g(lock);
    return lost;
  }
};

struct ScriptedGame {
  testing::TempDir dir;
  // Bound before the constructor body starts the child, so the port on its command line already
  // exists and an early connection waits in the backlog until accept_game runs.
  platform::TcpListener listener = bind_game_listener().value();
  std::shared_ptr<platform::ChildProcess> process;

  explicit ScriptedGame(const std::string& script) {
    dir.write("script", script);
    process = platform::start_child(testing::fake_game_program(),
                                    {"--ulxnet", "127.0.0.1:" + std::to_string(socket_local_port(listener)), "--script",
                                     (dir / "script").string(), "--messages", (dir / "messages").string()},
                                    dir.path())
                  .value();
  }
  // Runs after tests that have already waited for the child too, so a second kill and wait must be
  // harmless. Waiting here, before the members go, ends the child before dir is destroyed.
  ~ScriptedGame() {
    platform::kill_game_tree(*process);
    process->wait();
  }
  // Reads the whole file afresh on each call, one JSON value per line. A file not yet written
  // gives an empty vector, which lets a test poll for the first line.
  std::vector<nlohmann::json> recorded() {
    std::vector<nlohmann::json> lines;
    std::ifstream in(dir / "messages");
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

TEST(FakeGameUlxnet, PlaysItsScriptThroughTheLinkAndTheRelay) {
  testing::FakeRelay relay;
  const relay::Ticket ann = {1}, bo = {2};
  relay.add_player(1, ann);
  relay.add_player(2, bo);
  ScriptedGame game(R"(["send", "GameState", "Idle"]
["expect", "CreateLobby"]
["bind_udp", "$CreateLobby.1"]
["expect", "JoinGame"]
["send_udp", "$JoinGame.0", "ping"]
["expect_udp", "pong", "$JoinGame.0"]
["replay", "live.VLDMReplay", 5]
["send", "GameResult", 1, "victory", "Ann"]
)");
  Channel channel;
  auto link = accept_game(game.listener, 20s, channel.sink());
  ASSERT_TRUE(link.ok()) << link.error();
  ASSERT_TRUE(testing::wait_until([&] { return channel.has("GameState"); }));

  GamePort reserved = reserve_game_port().value();
  uint16_t game_port = reserved.port;
  auto relay_link = relay_link_open(relay.address(), ann, game_port).value();
  uint16_t bo_port = peer_local_port(*relay_link, 2).value();
  ASSERT_TRUE(post_game_message(*link.value(), new_game_message("CreateLobby", {game_arg_int(1), game_arg_int(game_port),
                                                                                game_arg_string("Ann"), game_arg_int(1),
                                                                                game_arg_int(1)}))
                  .ok());
  ASSERT_TRUE(post_game_message(*link.value(),
                                new_game_message("JoinGame", {game_arg_string("127.0.0.1:" + std::to_string(bo_port)),
                                                              game_arg_string("Bo"), game_arg_int(2)}))
                  .ok());
  // The game's datagram reaches the relay as type 3 for Bo; Bo answers through the relay.
  ASSERT_TRUE(relay.wait_for_type(relay::DatagramType::ToPlayer, 1));
  EXPECT_EQ(relay.received_of_type(relay::DatagramType::ToPlayer)[0].bytes, relay::encode_to_player(ann, 2, "ping"));
  relay.inject(relay::encode_from_player(2, "pong"), relay_link->relay_socket_address());
  // GameResult comes after expect_udp in the script, so its arrival also shows that the pong
  // reached the game.
  ASSERT_TRUE(testing::wait_until([&] { return channel.has("GameResult"); }));
  ASSERT_TRUE(post_game_message(*link.value(), new_game_message("Exit")).ok());
  EXPECT_EQ(game.process->wait().code, 0);
  EXPECT_TRUE(testing::wait_until([&] { return channel.lost_count() == 1; })) << "the end of the link, once";

  auto lines = game.recorded();
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0]["command"], "CreateLobby");
  EXPECT_EQ(lines[0]["args"][1], game_port);
  EXPECT_EQ(lines[2]["udp"], "pong");
  EXPECT_EQ(lines[2]["from"], "127.0.0.1:" + std::to_string(bo_port));
  EXPECT_EQ(lines.back()["command"], "Exit");
  EXPECT_TRUE(std::filesystem::file_size(game.dir / "live.VLDMReplay") > 5 * 7);
}

TEST(FakeGameUlxnet, MisbehavesOnRequest) {
  ScriptedGame game(R"(["ignore_exit"]
["grandchild", 30000]
["cut_frame"]
)");
  Channel channel;
  auto link = accept_game(game.listener, 20s, channel.sink());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(testing::wait_until([&] { return channel.lost_count() == 1; }));
  EXPECT_FALSE(channel.has("GameState")) << "half a frame is no message";
  EXPECT_FALSE(game.process->wait_for(300ms).has_value()) << "it ignores the link's end and Exit alike";
  ASSERT_TRUE(testing::wait_until([&] { return !game.recorded().empty(); }));
  int64_t grandchild = game.recorded()[0]["grandchild"];
  platform::kill_game_tree(*game.process);
  // A killed child has no exit code, unlike the 0 of an orderly Exit.
  EXPECT_FALSE(game.process->wait().code.has_value());
  // The grandchild isn't this process's child, so it can't be waited for and /proc is polled
  // instead. An unreadable stat file leaves text empty, meaning it's gone; state Z after the
  // closing parenthesis means dead but not yet reaped.
  EXPECT_TRUE(testing::wait_until([&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text;
    std::getline(stat, text);
    return text.empty() || text.find(") Z") != std::string::npos;
  }));
}

TEST(FakeGameUlxnet, AnOversizeFrameEndsTheLink) {
  ScriptedGame game(R"(["oversize_frame"]
)");
  Channel channel;
  auto link = accept_game(game.listener, 20s, channel.sink());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(testing::wait_until([&] { return channel.lost_count() == 1; }));
}

TEST(FakeGameUlxnet, NeverConnecting) {
  ScriptedGame game(R"(["never_connect"]
)");
  Channel channel;
  // The wait is expected to run out, so it is kept far shorter than the 20 s the other tests
  // allow.
  auto link = accept_game(game.listener, 300ms, channel.sink());
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), kGameDidNotConnect);
}

}  // namespace
}  // namespace tarn
