// The session worker's answers to the game and the lobby, without sockets:
// the handlers run over a worker state and a recording double of the world.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lobby/session_handlers.hpp"
#include "support/recording_session_effects.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using testing::RecordingSessionEffects;
using namespace std::chrono_literals;

// A lobby of host 1 (Ardent), members 2 (Brisk) and 3 (Cormac); the player is PLAYER.
Json battle_lobby() {
  // Later tests lean on these values: 41 turns up in the path of the "launched" post, host 1 is
  // the peer a member joins, and erasing "host_id" or "game" from a copy is how the fallback paths
  // are reached.
  return Json{{"id", 41},
              {"host_id", 1},
              {"game", "g-77"},
              {"seq", 9},
              {"name", "Evening"},
              {"members", Json::array({Json{{"id", 1}, {"name", "Ardent"}}, Json{{"id", 2}, {"name", "Brisk"}},
                                       Json{{"id", 3}, {"name", "Cormac"}}})},
              {"setup", Json{{"map", "Twin Rivers"}}}};
}

// Ids, names and members come out of read_session_records, as the handlers expect them, while the
// replay folder and the game's port are set by hand. A test that needs another member or a missing
// folder changes the returned state.
SessionState state_for(SessionParams params, int64_t player, const Json& lobby = battle_lobby()) {
  SessionState state;
  state.params = std::move(params);
  state.replays = std::filesystem::path("/tmp/replays");
  std::string name = player == 1 ? "Ardent" : player == 2 ? "Brisk" : "Cormac";
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so can't be
  // used in a function that returns a SessionState.
  EXPECT_TRUE(read_session_records(state, lobby, Json{{"id", player}, {"name", name}}));
  state.game_port = 16010;
  return state;
}

// Every argument becomes a string. Without texts the message has no arguments at all, which tests
// use for malformed input; a message with an integer argument has to be built with
// new_game_message directly.
GameMessage game(std::string command, std::vector<std::string> texts = {}) {
  std::vector<GameArg> args;
  for (auto& text : texts) args.push_back(game_arg_string(text));
  return new_game_message(std::move(command), std::move(args));
}

// Flattens arguments to text, so a number and a string that read alike can't be told apart. Tests
// for which the type matters compare the args vector itself.
std::vector<std::string> arg_texts(const GameMessage& message) {
  std::vector<std::string> out;
  for (size_t i = 0; i < message.args.size(); ++i) out.push_back(game_arg_text(message, i));
  return out;
}

TEST(SessionRecords, ReadsIdsNamesAndHost) {
  struct Case {
    Json lobby;
    Json you;
    std::string error;
    std::string host_name;
  };
  // The first four rows fail: a lobby id that is missing or negative, then a player id that is
  // fractional or missing. The others fix the order in which the host's name is sought: the member
  // whose id is "host_id", then the "host" text, then plain "Host". In the last row "Brisk"
  // therefore wins over "Old Name".
  const Case cases[] = {
      {Json{{"host_id", 1}}, Json{{"id", 1}}, "the server's answer has no lobby", ""},
      {Json{{"id", -1}}, Json{{"id", 1}}, "the server's answer has no lobby", ""},
      {Json{{"id", 5}}, Json{{"id", 1.5}}, "the server's answer has no player", ""},
      {Json{{"id", 5}}, Json{{"name", "x"}}, "the server's answer has no player", ""},
      {Json{{"id", 5}}, Json{{"id", 1}}, "", "Host"},
      {Json{{"id", 5}, {"host", "Old Name"}}, Json{{"id", 1}}, "", "Old Name"},
      {Json{{"id", 5}, {"host", "Old Name"}, {"host_id", 2}, {"members", Json::array({Json{{"id", 2}, {"name", "Brisk"}}})}},
       Json{{"id", 1}}, "", "Brisk"},
  };
  for (const Case& c : cases) {
    SessionState state;
    Status read = read_session_records(state, c.lobby, c.you);
    // An empty error text in the table stands for a read that must succeed.
    if (!c.error.empty()) {
      EXPECT_EQ(read.error(), c.error) << c.lobby.dump();
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(state.host_name, c.host_name) << c.lobby.dump();
      // None of the succeeding rows gives the player a name, so each one also checks the fallback
      // "Player".
      EXPECT_EQ(state.own_name, "Player");
    }
  }
}

TEST(SessionHandlers, HostAnswersEachStateOnceInOrder) {
  SessionState state = state_for(SessionHost{"GameConfig = {}\n", "Twin Rivers", "Evening"}, 1);
  RecordingSessionEffects effects;
  // "Lobby" and "Launching" come twice on purpose: the repeats must add no command, no line, no
  // post and no second upload.
  for (const char* s : {"Idle", "Lobby", "Lobby", "Launching", "Launching", "Ended"}) {
    handle_game_message(state, effects, game("GameState", {s}));
  }
  // "Idle" is answered by CreateLobby, and "Lobby" by TARNSetup followed by HostGame. The first
  // SessionHost text travels in TARNSetup, the other two in HostGame.
  EXPECT_EQ(effects.sent_commands(), (std::vector<std::string>{"CreateLobby", "TARNSetup", "HostGame"}));
  EXPECT_EQ(effects.sent[0].args, (std::vector<GameArg>{1u, 16010u, std::string("Ardent"), 1u, 1u}));
  EXPECT_EQ(arg_texts(effects.sent[1]), (std::vector<std::string>{"GameConfig = {}\n"}));
  EXPECT_EQ(arg_texts(effects.sent[2]), (std::vector<std::string>{"Twin Rivers", "Evening"}));
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Waiting for every player's game to connect",
                                                      "The battle has begun", "The game has ended"}));
  ASSERT_EQ(effects.posts.size(), 1u);
  EXPECT_EQ(effects.posts[0].path, "/api/v1/lobbies/41/launched");
  EXPECT_EQ(effects.uploads_started, 1);
  EXPECT_TRUE(state.battle_begun);
}

TEST(SessionHandlers, MemberJoinsTheHostAndConnectsToPeersThatHaveASocket) {
  SessionState state = state_for(SessionJoin{}, 2);
  state.members[4] = "Dun";  // no loopback socket: skipped without a line
  // A resumed save adds TARNResumeFile, which has to come after CreateLobby and before JoinGame;
  // its path and 64-character text are passed on unchanged.
  state.resume = ResumedSave{"/saves/Battle.VLDMSaveGame", std::string(64, 'a')};
  RecordingSessionEffects effects;
  effects.ports = {{1, 40001}, {3, 40003}};
  handle_game_message(state, effects, game("GameState", {"Idle"}));
  handle_game_message(state, effects, game("GameState", {"Lobby"}));
  handle_game_message(state, effects, game("GameState", {"Lobby"}));
  handle_game_message(state, effects, game("GameState", {"Launching"}));

  // The host is reached through JoinGame alone and gets no ConnectToPeer as well. Of the remaining
  // members, 2 is the player and 4 has no port, which leaves one ConnectToPeer, for 3.
  EXPECT_EQ(effects.sent_commands(),
            (std::vector<std::string>{"CreateLobby", "TARNResumeFile", "JoinGame", "ConnectToPeer"}));
  EXPECT_EQ(arg_texts(effects.sent[1]), (std::vector<std::string>{"/saves/Battle.VLDMSaveGame", std::string(64, 'a')}));
  EXPECT_EQ(effects.sent[2].args, (std::vector<GameArg>{std::string("127.0.0.1:40001"), std::string("Ardent"), 1u}));
  EXPECT_EQ(effects.sent[3].args, (std::vector<GameArg>{std::string("127.0.0.1:40003"), std::string("Cormac"), 3u}));
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Connecting to Ardent's game", "The battle has begun"}));
  EXPECT_TRUE(effects.posts.empty());  // only the host says "launched"
  EXPECT_EQ(effects.uploads_started, 1);
}

TEST(SessionHandlers, MemberWithoutALinkToTheHostKillsItsGame) {
  Json lobby = battle_lobby();
  lobby.erase("host_id");
  SessionState state = state_for(SessionJoin{}, 2, lobby);
  RecordingSessionEffects effects;
  effects.ports = {{-1, 40009}};  // a lobby without "host_id" names the host -1
  handle_game_message(state, effects, game("GameState", {"Lobby"}));
  ASSERT_EQ(effects.sent_commands(), (std::vector<std::string>{"JoinGame"}));
  // The host id -1 goes out as an unsigned 32-bit number, so it wraps to 0xFFFFFFFF (4294967295).
  EXPECT_EQ(effects.sent[0].args[2], GameArg(0xFFFFFFFFu));

  // The second half has a lobby that names its host, but no port for anyone, so the join itself
  // fails.
  SessionState cut = state_for(SessionJoin{}, 2);
  RecordingSessionEffects no_ports;
  handle_game_message(cut, no_ports, game("GameState", {"Lobby"}));
  // lobby_answered is set even though the join failed. Without that, this repeat would print the
  // line and kill the game a second time.
  handle_game_message(cut, no_ports, game("GameState", {"Lobby"}));
  EXPECT_EQ(no_ports.lines, (std::vector<std::string>{"The link to the host could not be made: no socket for that player"}));
  EXPECT_EQ(no_ports.kills, 1);
  EXPECT_TRUE(no_ports.sent.empty());
  EXPECT_TRUE(cut.lobby_answered);
}

TEST(SessionHandlers, ReturningPlayerRejoinsAtIdleAndARepeatedIdleKeepsTheUpload) {
  SessionState state = state_for(SessionRejoin{"/tmp/rejoin-g77.VLDMReplay"}, 3);
  state.members[4] = "Dun";
  RecordingSessionEffects effects;
  effects.ports = {{1, 40001}, {2, 40002}};  // Dun has none
  handle_game_message(state, effects, game("GameState", {"Idle"}));
  ASSERT_EQ(effects.sent_commands(), (std::vector<std::string>{"KestruneRejoin"}));
  // After the replay file, the player's own id and the game's port come pairs of address and id,
  // one for each other member with a socket. Here that is 1 and 2: the player (3) and Dun (4) are
  // left out, giving seven arguments.
  EXPECT_EQ(effects.sent[0].args,
            (std::vector<GameArg>{std::string("/tmp/rejoin-g77.VLDMReplay"), 3u, 16010u, std::string("127.0.0.1:40001"),
                                  1u, std::string("127.0.0.1:40002"), 2u}));
  // The count is of the peers that can be reached, 2, and not of the four entries in members.
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Back into the battle: catching up, then playing on with 2 player(s)"}));
  EXPECT_TRUE(state.battle_begun);

  // A repeated "Idle" sends KestruneRejoin and its line again, but must not start a second upload.
  // "Lobby" and "Launching" then add nothing, since a returning player's battle has already begun
  // at the first "Idle".
  handle_game_message(state, effects, game("GameState", {"Idle"}));
  handle_game_message(state, effects, game("GameState", {"Lobby"}));
  handle_game_message(state, effects, game("GameState", {"Launching"}));
  EXPECT_EQ(effects.sent_commands(), (std::vector<std::string>{"KestruneRejoin", "KestruneRejoin"}));
  EXPECT_EQ(effects.uploads_started, 1);
  EXPECT_EQ(effects.lines.size(), 2u);
}

TEST(SessionHandlers, UploadNeedsAGameIdAndAReplayFolder) {
  Json no_game = battle_lobby();
  no_game.erase("game");
  SessionState without_game = state_for(SessionJoin{}, 2, no_game);
  SessionState without_folder = state_for(SessionJoin{}, 2);
  without_folder.replays.reset();
  // Either missing piece is enough to prevent the upload, yet the battle must still count as
  // begun, because call-offs are judged by that flag.
  for (SessionState* state : {&without_game, &without_folder}) {
    RecordingSessionEffects effects;
    handle_game_message(*state, effects, game("GameState", {"Launching"}));
    EXPECT_EQ(effects.uploads_started, 0);
    EXPECT_TRUE(state->battle_begun);
  }
}

TEST(SessionHandlers, ProblemCallsTheStartOffOnceAndTheFirstReasonStays) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  handle_game_message(state, effects, game("TARNProblem", {"no map"}));
  // The server's "cancelled" arrives after the game's own problem has called the start off. It
  // must change nothing: no second Exit, no new line, and the reason stays "no map".
  handle_server_event(state, effects, Json{{"kind", "cancelled"}, {"text", "host left"}});
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"The game can't start: no map", "Closing the game: back to the lobby"}));
  EXPECT_EQ(effects.cancels, (std::vector<std::string>{"no map"}));
  EXPECT_EQ(effects.sent_commands(), (std::vector<std::string>{"Exit"}));
  // The frame is the name's length (4) in four bytes, low byte first, then the name, then four
  // zero bytes for a message without arguments: 4 + 4 + 4 = 12. The explicit 12 is needed because
  // the text holds zero bytes, at the first of which a plain C string would end.
  EXPECT_EQ(write_game_message(effects.sent[0]), std::string("\x04\0\0\0Exit\0\0\0\0", 12));
  EXPECT_EQ(state.call_off_reason, "no map");
  ASSERT_TRUE(state.kill_deadline);
  // The deadline was set before this clock reading, so the game must be granted more than 3
  // seconds to close by itself.
  EXPECT_GT(*state.kill_deadline, std::chrono::steady_clock::now() + 3s);
}

TEST(SessionHandlers, CallOffsAreDroppedOnceTheBattleBegan) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  effects.ports = {{1, 40001}};
  // From here on the three sources of a call-off, the game's problem, the server's event and the
  // lobby's closing, must leave no line, no deadline and no reason.
  handle_game_message(state, effects, game("GameState", {"Launching"}));
  handle_game_message(state, effects, game("TARNProblem", {"late"}));
  handle_server_event(state, effects, Json{{"kind", "cancelled"}});
  handle_lobby_closed(state, effects);
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"The battle has begun"}));
  EXPECT_FALSE(state.kill_deadline);
  EXPECT_FALSE(state.call_off_reason);
}

TEST(SessionHandlers, CancelledWithoutTextAndTheLobbyClosing) {
  SessionState cancelled = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  // A "text" that isn't a string counts as missing, so the default reason is used; the status line
  // puts its own prefix before it, hence the repeated words.
  handle_server_event(cancelled, effects, Json{{"kind", "cancelled"}, {"text", 5}});
  EXPECT_EQ(cancelled.call_off_reason, "The start was called off.");
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"The start was called off: The start was called off."}));
  EXPECT_TRUE(effects.cancels.empty());  // the server's own call-off is not posted back

  // A fresh state is needed: the first reason stays, so the cancelled one could not take the
  // reason for the closed lobby.
  SessionState closed = state_for(SessionJoin{}, 2);
  RecordingSessionEffects closing;
  handle_lobby_closed(closed, closing);
  EXPECT_EQ(closed.call_off_reason, "The host closed the lobby.");
  EXPECT_EQ(closing.lines, (std::vector<std::string>{"The host closed the lobby"}));
  EXPECT_EQ(closing.sent_commands(), (std::vector<std::string>{"Exit"}));
}

TEST(SessionHandlers, LeftKickedAndNotices) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  handle_server_event(state, effects, Json{{"kind", "left"}, {"user", Json{{"id", 3}, {"name", "Cormac"}}}});
  // A fractional id is no id: the line is still told, with "A player" for the missing name, but
  // nobody is added to departed. The next event's -7 is a whole number and is recorded.
  handle_server_event(state, effects, Json{{"kind", "kicked"}, {"user", Json{{"id", 1.5}}}});
  handle_server_event(state, effects, Json{{"kind", "kicked"}, {"user", Json{{"id", -7}, {"name", "Neg"}}}});
  // An empty notice gets its status line but is not passed to the game, so just one KestruneNotice
  // is sent below.
  handle_server_event(state, effects, Json{{"kind", "notice"}, {"text", ""}});
  handle_server_event(state, effects, Json{{"kind", "notice"}, {"text", "Restart in 5 minutes"}});
  handle_server_event(state, effects, Json{{"kind", 7}});
  handle_server_event(state, effects, Json{{"kind", "chat"}, {"text", "hi"}});
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Cormac left", "A player left", "Neg left", "Server notice: ",
                                                      "Server notice: Restart in 5 minutes"}));
  EXPECT_EQ(state.departed, (std::set<int64_t>{-7, 3}));
  ASSERT_EQ(effects.sent_commands(), (std::vector<std::string>{"KestruneNotice"}));
  EXPECT_EQ(arg_texts(effects.sent[0]), (std::vector<std::string>{"Restart in 5 minutes"}));
}

TEST(SessionHandlers, RejoinEventsBringAPlayerBackOnlyDuringTheBattle) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  effects.ports = {{1, 40001}, {3, 40003}};
  state.departed = {3};
  const Json cormac{{"kind", "rejoin"}, {"user", Json{{"id", 3}, {"name", "Cormac"}}}};
  handle_server_event(state, effects, cormac);  // before the battle: nothing
  EXPECT_TRUE(effects.lines.empty());

  handle_game_message(state, effects, game("GameState", {"Launching"}));
  // Moves the battle's start back so that the line for Cormac tells 75 s without the test having
  // to wait.
  state.battle_start = std::chrono::system_clock::now() - 75s;
  handle_server_event(state, effects, Json{{"kind", "rejoin"}, {"user", Json{{"id", 2}}}});   // own id
  handle_server_event(state, effects, Json{{"kind", "rejoin"}, {"user", Json{{"id", -3}}}});  // negative
  handle_server_event(state, effects, cormac);
  handle_server_event(state, effects, Json{{"kind", "rejoin"}, {"user", Json{{"id", 9}}}});   // no socket
  // The lines are the battle's beginning, Cormac's return and the failed connection to 9; the own
  // id and the negative id leave none.
  ASSERT_EQ(effects.lines.size(), 3u);
  EXPECT_EQ(effects.lines[1], "Cormac is coming back into the battle (75 s after the game started)");
  EXPECT_EQ(effects.lines[2], "A player can't be connected to: no socket for that player");
  EXPECT_EQ(effects.sent_commands(), (std::vector<std::string>{"KestruneRejoinPeer"}));
  EXPECT_EQ(effects.sent[0].args, (std::vector<GameArg>{std::string("127.0.0.1:40003"), std::string("Cormac"), 3u}));
  EXPECT_TRUE(state.departed.empty());
  // Player 9 is entered in members although no connection could be made, and under the fallback
  // name. The single 180 s watch below belongs to Cormac, so the failed connection starts none.
  EXPECT_EQ(state.members.at(9), "A player");
  EXPECT_EQ(effects.watches, (std::vector<std::chrono::milliseconds>{180s}));
}

TEST(SessionHandlers, ResultsAreCollectedAtAnyTime) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  // No "Launching" comes first: results are kept whatever the battle's state, and without a status
  // line.
  handle_game_message(state, effects, game("GameResult", {"+2", "Victory 12", "Brisk"}));
  handle_game_message(state, effects, game("GameResult", {"2", "defeat", "Brisk"}));
  handle_game_message(state, effects, new_game_message("GameResult", {game_arg_int(1), game_arg_string("draw")}));
  // Three messages make two entries, because both results for army 2 share one. Entries stand in
  // order of arrival, so army 1, sent last, is at index 1; its message has no third argument,
  // which gives an empty name.
  ASSERT_EQ(state.results.size(), 2u);
  EXPECT_EQ(state.results[0]["army"], 2);
  EXPECT_EQ(state.results[1]["name"], "");
  EXPECT_TRUE(effects.lines.empty());
}

TEST(SessionHandlers, BanDaysAreClampedToTenYears) {
  // Spaces and a plus sign are accepted, anything below 1 or unreadable becomes 1, and the upper
  // end is 3650, ten years of 365 days: "99999" gives 3650.
  const std::pair<const char*, int64_t> cases[] = {{" 7 ", 7}, {"0", 1},     {"-5", 1}, {"99999", 3650},
                                                   {"words", 1}, {"", 1},    {"+12", 12}, {"3650", 3650}};
  for (const auto& [text, days] : cases) EXPECT_EQ(ban_days(text), days) << text;
}

TEST(SessionHandlers, BanAndReportAnswerTheGameWithTheServersVerdict) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  handle_game_message(state, effects, game("KestruneBan", {"Cheater", "0", "wallhack"}));
  // A ban without arguments is still posted, with empty texts and 1 day, which is why its answer
  // starts with a space.
  handle_game_message(state, effects, game("KestruneBan"));
  handle_game_message(state, effects, game("KestruneReport", {"Rude", "   "}));
  // From here the double refuses posts. The refused ones are still recorded, so five posts are
  // expected in all.
  effects.post_error = "You aren't an admin.";
  handle_game_message(state, effects, game("KestruneBan", {"Cheater", "30", "again"}));
  handle_game_message(state, effects, game("KestruneReport", {"Rude", "spam"}));

  ASSERT_EQ(effects.posts.size(), 5u);
  EXPECT_EQ(effects.posts[0].path, "/api/v1/admin/ban");
  EXPECT_EQ(dump_compact(*effects.posts[0].body), R"({"days":1,"name":"Cheater","reason":"wallhack"})");
  EXPECT_EQ(dump_compact(*effects.posts[1].body), R"({"days":1,"name":"","reason":""})");
  EXPECT_EQ(effects.posts[2].path, "/api/v1/reports");
  // The js delimiter is needed because the text itself contains a closing bracket followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(dump_compact(*effects.posts[2].body), R"js({"name":"Rude","reason":"From the game's chat: (no reason given)"})js");
  const std::vector<std::string> lines{"Cheater is banned for 1 day", " is banned for 1 day",
                                       "The report on Rude reached the admins",
                                       "The ban on Cheater was refused: You aren't an admin.",
                                       "The report on Rude couldn't be sent: You aren't an admin."};
  EXPECT_EQ(effects.lines, lines);
  ASSERT_EQ(effects.sent.size(), 5u);
  // Each verdict goes two ways, as a status line and as a KestruneAnswer to the game, with the
  // same words in the same order.
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(effects.sent[i].command, "KestruneAnswer");
    EXPECT_EQ(arg_texts(effects.sent[i]), (std::vector<std::string>{lines[i]}));
  }
}

TEST(SessionHandlers, ThirtyDaysReadsInThePlural) {
  SessionState state = state_for(SessionJoin{}, 2);
  RecordingSessionEffects effects;
  handle_game_message(state, effects, game("KestruneBan", {"Cheater", "30", "x"}));
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Cheater is banned for 30 days"}));
}

TEST(SessionHandlers, SavedGameGetsItsRecordBesideIt) {
  testing::TempDir tmp;
  SessionState state = state_for(SessionJoin{}, 2);
  state.build = "ui-36";
  state.departed = {3};
  RecordingSessionEffects effects;
  const std::string save = (tmp.path() / "Battle.VLDMSaveGame").string();
  handle_game_message(state, effects, game("TARNSaved", {save, "Turn 40"}));
  // A file without the saved game's ending is passed over: no line and no record beside it.
  handle_game_message(state, effects, game("TARNSaved", {(tmp.path() / "Battle.sav").string(), "Other"}));
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"The game was saved: Turn 40 (resume it from the launcher)"}));
  std::ifstream in(save + ".tarn.json", std::ios::binary);
  auto record = parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["build"], "ui-36");
  EXPECT_EQ((*record)["saved_by"], "Brisk");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "Battle.sav.tarn.json"));

  effects.lines.clear();
  // The folder doesn't exist, so writing the record fails. The ending is in lower case here and
  // still has to be recognised, or no line would appear at all.
  const std::string unwritable = (tmp.path() / "missing" / "B.vldmsavegame").string();
  handle_game_message(state, effects, game("TARNSaved", {unwritable, "x"}));
  ASSERT_EQ(effects.lines.size(), 1u);
  // Only the beginning is compared, as the rest of the line tells why the write failed.
  EXPECT_TRUE(effects.lines[0].starts_with("The game was saved, but who sat where couldn't be kept beside it: "));
}

TEST(SessionHandlers, AFailedWriteSaysTheLinkIsGoneAndGoesOn) {
  SessionState state = state_for(SessionHost{"s", "m", "n"}, 1);
  RecordingSessionEffects effects;
  effects.link_up = false;
  handle_game_message(state, effects, game("GameState", {"Lobby"}));
  // "Lobby" makes the host send two commands, and each failed write is told. The first failure
  // doesn't keep the second command from being tried.
  EXPECT_EQ(effects.lines, (std::vector<std::string>{"Waiting for every player's game to connect",
                                                      "The game's link is gone", "The game's link is gone"}));
  handle_game_message(state, effects, game("GameState"));  // no state: dropped
  handle_game_message(state, effects, game("Unknown", {"x"}));
  EXPECT_EQ(effects.lines.size(), 3u);
}

}  // namespace
}  // namespace tarn
