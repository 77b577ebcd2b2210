// The online game launch, the rejoin and the resume against the fake lobby
// world. The test thread stands in for the lobby events thread (it calls the
// game start with the lobby record of the "launch" answer), and a stand-in
// worker gives each outcome the real session worker can give.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include <sys/stat.h>

#include <mutex>

#include "base/files.hpp"
#include "core/text.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_fixtures.hpp"
#include "lobby/lobby_record.hpp"
#include "lobby/lobby_session.hpp"
#include "lobby/online_game.hpp"
#include "lobby/online_resume.hpp"
#include "lobby/saved_game.hpp"
#include "platform/thread.hpp"
#include "server/signed.hpp"
#include "support/scoped_env.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::host_config;
using testing::LobbyLauncher;
using testing::wait_until;

// The shortest set-up text the launch accepts here. It is compared whole with the kept set-up and
// with the worker's job, so a change of even one byte on the way fails a test.
constexpr const char* kPlainSetup = "GameConfig = {\n}\n";

// ---- Pieces

TEST(OnlineGamePieces, KeepAlnumAndTheRejoinFile) {
  // The two bytes of the accented letter are dropped along with the punctuation and the spaces, so
  // only ASCII letters and digits stay.
  EXPECT_EQ(keep_alnum("g-12/ab c\xC3\xA9!9"), "g12abc9");
  EXPECT_EQ(keep_alnum("--/ "), "");
  const fs::path folder = "/r";
  EXPECT_EQ(rejoin_replay_file(folder, "b-7/x y"), folder / "rejoin-b7xy.VLDMReplay");
  // The word "game" stands in when the game id isn't a string, as with 42 or null. A string that
  // loses all its characters, such as "../", doesn't fall back: it leaves the bare "rejoin-".
  EXPECT_EQ(rejoin_replay_file(folder, 42), folder / "rejoin-game.VLDMReplay");
  EXPECT_EQ(rejoin_replay_file(folder, nullptr), folder / "rejoin-game.VLDMReplay");
  EXPECT_EQ(rejoin_replay_file(folder, "../"), folder / "rejoin-.VLDMReplay");
}

TEST(OnlineGamePieces, SaveFileNames) {
  // 16 digits and 48 zeros make the 64 hex digits of a SHA-256. The file names below carry its
  // first eight, 01234567, so two saves with the same name but different bytes normally get
  // different files.
  const std::string sha = "0123456789abcdef" + std::string(48, '0');
  const fs::path folder = "/s/Online";
  struct Case {
    std::string name;
    std::string file;
  };
  // The name is trimmed, and characters outside the allowed set become underscores, byte by byte:
  // the accented letter takes two bytes and gives "Caf__". In the third row 59 letters, a space
  // and "b" make 61 characters; the cut at 60 leaves a space at the end, which goes too. In the
  // last row the dots and the slash are replaced, so a name can't lead out of the folder.
  const Case cases[] = {
      {"Friday 2v2", "Friday 2v2 01234567.VLDMSaveGame"},
      {"  Caf\xC3\xA9: go!  ", "Caf__ go_ 01234567.VLDMSaveGame"},
      {std::string(59, 'a') + " b", std::string(59, 'a') + " 01234567.VLDMSaveGame"},  // cut at 60, then trimmed
      {"../x", "___x 01234567.VLDMSaveGame"},
  };
  for (const auto& c : cases) EXPECT_EQ(lobby_save_file(folder, c.name, sha), folder / c.file) << c.name;

  // Six letters and 58 ones make 64 digits. Capitals are accepted but come back in lower case, so
  // that digests can be compared as plain strings.
  EXPECT_EQ(resume_sha256(Json{{"sha256", "ABCDEF" + std::string(58, '1')}}), "abcdef" + std::string(58, '1'));
  // One digit short, one too many, then a path of exactly 64 characters (8 and 56) that has the
  // right length but the wrong characters. A number and null are refused too, as they aren't
  // strings.
  for (Json bad : {Json(std::string(63, 'a')), Json(std::string(65, 'a')), Json("../../x/" + std::string(56, 'a')),
                   Json(64), Json(nullptr)}) {
    EXPECT_EQ(resume_sha256(Json{{"sha256", bad}}), std::nullopt) << bad;
  }
}

TEST(OnlineGamePieces, HostSeatAndPaths) {
  struct Case {
    Json lobby;
    Json member;
    bool host;
  };
  // The ids are compared as JSON values and not converted first: the string "7" isn't the number
  // 7, while -7 equals -7. A missing id on one side only makes the two differ.
  const Case cases[] = {
      {{{"host_id", 7}}, {{"id", 7}}, true},
      {{{"host_id", 7}}, {{"id", 8}}, false},
      {Json::object(), Json::object(), true},  // both missing count as equal
      {{{"host_id", -7}}, {{"id", -7}}, true},  // neither is an unsigned integer
      {{{"host_id", 7}}, Json::object(), false},
      {{{"host_id", "7"}}, {{"id", 7}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lobby_host(c.lobby, c.member), c.host) << c.lobby << c.member;

  // The first slot has no user at all, so the search must pass over it and still find user 3 in
  // the second.
  Json setup = {{"slots", {{{"kind", "ai"}}, {{"kind", "player"}, {"user", 3}}}}};
  EXPECT_TRUE(has_seat(setup, Json{{"id", 3}}));
  EXPECT_FALSE(has_seat(setup, Json{{"id", 4}}));
  // A set-up with an empty slot list and one without the key both mean no seat, not an error.
  EXPECT_FALSE(has_seat(Json{{"slots", Json::array()}}, Json{{"id", 3}}));
  EXPECT_FALSE(has_seat(Json::object(), Json{{"id", 3}}));

  EXPECT_EQ(cancel_name(Json{{"name", "Ardent"}}), "Ardent");
  // A name that isn't a string is replaced by a general word, since the cancel text is shown to
  // the other members and must still read as a sentence.
  EXPECT_EQ(cancel_name(Json{{"name", 5}}), "A player");
  EXPECT_EQ(lobby_record_path(Json{{"id", 101}}, "cancel"), "/api/v1/lobbies/101/cancel");
  // The id is written as JSON and then percent-encoded. A string id therefore brings its quotes
  // along as %22, and its slashes become %2F, so it stays one path segment and can't reach another
  // route.
  EXPECT_EQ(lobby_record_path(Json{{"id", "1/../x"}}, "save"), "/api/v1/lobbies/%221%2F..%2Fx%22/save");
}

TEST(ResumePieces, LobbyNameAndRequestBody) {
  // A name of blanks counts as no name, so the saved lobby's name is used with " (resumed)" added.
  // A name the player typed is trimmed and gets no suffix.
  EXPECT_EQ(resume_lobby_name(Json{{"name", "  "}}, Json{{"lobby", "Friday 2v2"}}), "Friday 2v2 (resumed)");
  EXPECT_EQ(resume_lobby_name(Json{{"name", " Mine "}}, Json{{"lobby", "Friday"}}), "Mine");
  // An empty lobby name is still a string and is used as it is, which leaves just the suffix. The
  // general "Online game" is for a value that isn't a string, such as 3.
  EXPECT_EQ(resume_lobby_name(Json::object(), Json{{"lobby", ""}}), " (resumed)");
  EXPECT_EQ(resume_lobby_name(Json::object(), Json{{"lobby", 3}}), "Online game (resumed)");

  // The number of seats gives max_players: four entries here, so 4. What the entries hold doesn't
  // matter for that.
  Json record = {{"map", "Twin Rivers"}, {"seats", Json::array({1, 2, 3, 4})}, {"lobby", "Friday"}};
  Json body = resume_request_body(Json{{"locked", false}}, record, "ab", 9, "ui-36");
  // The record goes to the server whole under "resume", with the digest and the size of the save
  // added to it.
  Json resume = record;
  resume["sha256"] = "ab";
  resume["bytes"] = 9;
  EXPECT_EQ(body, (Json{{"locked", false}, {"map", "Twin Rivers"}, {"max_players", 4}, {"mode", 2},
                        {"name", "Friday (resumed)"}, {"resume", resume}, {"version", "ui-36"}}));
  // Without usable input the body takes its defaults: a "locked" that isn't a boolean gives a
  // locked lobby, and a record without seats gives room for two players.
  Json bare = resume_request_body(Json{{"locked", "no"}}, Json::object(), "ab", 0, "");
  EXPECT_EQ(bare["locked"], true);
  EXPECT_EQ(bare["max_players"], 2);
  EXPECT_EQ(bare["map"], nullptr);
}

// ---- Launchers in a lobby

// An engine that plays online games and keeps replays and saves in the project.
Json online_engine_manifest() {
  // The {project} part of both folders is filled in for each launcher, so two launchers in one
  // test keep their saves and replays apart. Tests look for the files under project()/"saves" and
  // project()/"replays".
  Json manifest = testing::engine_manifest("k", "Kestrune", "online", Json::object());
  manifest["saves"] = {{"dir", "{project}/saves"}, {"ext", "VLDMSaveGame"}};
  manifest["replays"] = {{"dir", "{project}/replays"}, {"ext", "VLDMReplay"}};
  return manifest;
}

// Both starters report success and start nothing. The lobby session then counts as started, and no
// background thread can start a game or change the record while the test does so by hand.
const LobbyThreads kNoLobbyThreads{[](LobbyEventsJob) { return true; },
                                   [](const fs::path&, uint64_t, const StopFlag&) { return true; }};

// The stand-in worker: records every job and answers the outcome it is given.
struct StandInWorker {
  // Guards jobs, which game threads append to while the test thread polls. The settings below
  // aren't guarded in the same way, so a test sets them before it starts a game.
  std::mutex mutex;
  std::vector<SessionInputs> jobs;
  // The default result has no battle begun and no reason given, which the launcher reports as a
  // game that closed before the battle.
  Result<SessionResult> outcome = SessionResult{};
  std::vector<SessionStep> steps;  // told in order, as the run reaches them
  // Runs on the game's thread without the mutex held, and before the job is recorded. Once runs()
  // has gone up, whatever the callback wrote is finished and can be read by the test.
  std::function<void()> after_steps;  // called in the run once its steps are told
  bool refuse_thread = false;

  // The hooks keep a pointer to this worker, so it must outlive the threads that use them; the
  // destructor of World waits for that.
  OnlineGameHooks hooks() {
    OnlineGameHooks hooks;
    hooks.run = [this](SessionInputs job) {
      job.status("The game is starting");
      // The steps come after the status line and before the record of the job, so a test that sees
      // the run counted knows that each step has been told.
      for (SessionStep step : steps) job.step(step);
      if (after_steps) after_steps();
      std::lock_guard lock(mutex);
      // The count goes up before the outcome is returned, so runs() says the worker is done but
      // not that the launcher has dealt with its answer. Tests therefore wait for runs() first and
      // for idle() after it.
      jobs.push_back(job);
      return outcome;
    };
    hooks.start = [this](const std::string& name, std::function<void()> body) {
      // Fails in the way a system without room for another thread does, so the body is dropped
      // without being run and no job is recorded.
      if (refuse_thread) return Status::failure("Resource temporarily unavailable (os error 11)");
      // A real thread with the name it was given: World counts threads by name to know when the
      // last game is gone.
      return platform::start_named(name, std::move(body));
    };
    return hooks;
  }
  size_t runs() {
    std::lock_guard lock(mutex);
    return jobs.size();
  }
  // Returns a copy taken under the lock, so the test can read it at leisure while another run adds
  // a job. An index past the end throws.
  SessionInputs job(size_t i = 0) {
    std::lock_guard lock(mutex);
    return jobs.at(i);
  }
};

// A lobby launcher whose project also has an engine that can play online. Without that engine file
// a game start is refused, as WhatKeepsAGameFromStarting shows by deleting it.
struct Launcher : LobbyLauncher {
  Launcher(fakes::FakeServer& server, fakes::FakeLobbies& world, const std::string& name, int64_t id)
      : LobbyLauncher(server, world, name, id) {
    tmp().write("project/launcher/engines/k.json", online_engine_manifest().dump(2));
  }

  // Enters the lobby of a server answer as the lobby start does, without its threads.
  void enter(const Json& answer) const {
    // The session and its lobby record are set up by the same function the real start uses; just
    // the two thread starters are replaced.
    auto started = start_lobby_session(project(), online, answer, online_launch_options(host_config()),
                                       kNoLobbyThreads);
    ASSERT_TRUE(started) << started.error();
  }
  Json host(const Json& body = Json{{"name", "Evening"}, {"map", "Twin Rivers"}}) const {
    // EXPECT is used here because a fatal gtest assertion returns without a value, which a
    // function returning Json can't do.
    auto answer = api_call_signed(project(), "POST", "/api/v1/lobbies", body);
    EXPECT_TRUE(answer) << answer.error();
    enter(*answer);
    return *answer;
  }
  void join(uint64_t lobby_id) const {
    // The join goes through the signed API call, so the fake world sees the account of this
    // launcher and answers with a ticket of its own.
    auto answer = api_call_signed(project(), "POST", "/api/v1/lobbies/join", Json{{"id", lobby_id}});
    ASSERT_TRUE(answer) << answer.error();
    enter(*answer);
  }

  std::vector<Json> notices() const {
    std::vector<Json> out;
    // The lock is held for the copy alone. The caller gets plain JSON that later notices can't
    // change.
    auto state = online.lock();
    for (const auto& n : state->chat) out.push_back(n.to_json());
    return out;
  }
  Json last_notice() const {
    auto all = notices();
    // Null for an empty chat, so a comparison with an expected notice fails with a readable
    // message.
    return all.empty() ? Json(nullptr) : all.back();
  }
  bool running() const { return online.lock()->running; }
  // Each poll takes the lock afresh and lets it go, which leaves the game's thread room to clear
  // the flag. The answer is false if the wait gives up.
  bool idle() const { return wait_until([&] { return !running(); }); }
  fs::path saves() const { return project() / "saves"; }
};

std::string ticket_hex(const SessionInputs& job) {
  // Two lower-case digits for each byte, the form in which the ticket appears in answers and error
  // texts.
  return hex_lower(std::string_view(reinterpret_cast<const char*>(job.ticket.data()), job.ticket.size()));
}

Json notice(const std::string& kind, const std::string& text) {
  // Notices from the launcher itself carry an empty name, unlike a line said by a player.
  return Json{{"kind", kind}, {"name", ""}, {"text", text}};
}

// The order of the fields matters: the lobbies are built on the server, and C++ destroys fields in
// reverse, so the server goes last. Tests declare a World before their launchers for the same
// reason.
struct World {
  fakes::FakeServer server;
  fakes::FakeLobbies lobbies{server};
  StandInWorker worker;
  // The wait runs before any field is destroyed. A game thread still alive would otherwise use the
  // worker's hooks after the worker is gone. It also fails a test whose game thread never ends.
  ~World() { EXPECT_TRUE(wait_until([] { return testing::threads_named("tarn-online-") == 0; })); }

  // What the lobby was told, read from the requests the server received and in that order. A body
  // that isn't JSON counts as an empty reason, so the call still shows in the list.
  std::vector<std::string> cancels(uint64_t lobby_id) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to("/api/v1/lobbies/" + std::to_string(lobby_id) + "/cancel")) {
      out.push_back(r.json().value_or(Json::object()).value("why", ""));
    }
    return out;
  }
  size_t save_downloads(uint64_t lobby_id) const {
    size_t n = 0;
    for (const auto& r : server.requests_to("/api/v1/lobbies/" + std::to_string(lobby_id) + "/save")) {
      // The host's upload goes to the same path with POST, so the method must be looked at to
      // count downloads alone.
      n += r.method == "GET" ? 1 : 0;
    }
    return n;
  }
};

TEST(OnlineLaunch, TheHostsSetupIsKeptAndALaunchedLobbyStartsEveryone) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  Launcher member(w.server, w.lobbies, "Brisk", 2);
  host.host();
  const uint64_t id = w.lobbies.last_lobby_id();
  member.join(id);

  // Refusals first: a set-up that is not plain, and a game already running here.
  EXPECT_EQ(host.call(&commands::online_launch, Json{{"session", "os.exit()"}, {"rev", 1}}),
            testing::failure(kSetupNotPlain));
  // Set by hand to stand for a game in progress; no thread is behind it, so the test has to clear
  // it again below.
  host.online.lock()->running = true;
  EXPECT_EQ(host.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 1}}),
            testing::failure(kOnlineGameRunning));
  host.online.lock()->running = false;
  // Neither refusal may leave a set-up behind, since a later game start would take it as the
  // host's choice.
  EXPECT_EQ(host.online.lock()->session->setup, std::nullopt);

  Json answer = host.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 1}});
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["lobby"]["game"], "g" + std::to_string(id));
  EXPECT_EQ(host.online.lock()->session->setup, kPlainSetup);
  // The launcher keeps the record from the answer at once and doesn't wait for an event to bring
  // it.
  EXPECT_EQ(host.online.lock()->lobby, answer["lobby"]);

  // The events thread of each launcher hands the game start the launch answer's lobby.
  const Json lobby = w.lobbies.lobby(id);
  for (const Launcher* l : {&host, &member}) {
    // A leftover notice from an earlier game, to show that the new game's ending replaces it.
    l->online.lock()->notice = "old";
    launch_online_game(l->project(), l->online, lobby, w.worker.hooks());
  }
  ASSERT_TRUE(wait_until([&] { return w.worker.runs() == 2; }));
  EXPECT_TRUE(host.idle() && member.idle());
  // The two games run on threads of their own and may reach the worker in either order. The token
  // in the job tells whose it is.
  const bool host_first = w.worker.job(0).token == host.token();
  const SessionInputs host_job = w.worker.job(host_first ? 0 : 1);
  const SessionInputs member_job = w.worker.job(host_first ? 1 : 0);
  // The kind of params is the role: the host's job carries the set-up, the map and the lobby's
  // name, while the member's is a plain join.
  const auto* hosting = std::get_if<SessionHost>(&host_job.params);
  ASSERT_NE(hosting, nullptr);
  EXPECT_EQ(hosting->setup, kPlainSetup);
  EXPECT_EQ(hosting->map, "Twin Rivers");
  EXPECT_EQ(hosting->lobby_name, "Evening");
  EXPECT_TRUE(std::holds_alternative<SessionJoin>(member_job.params));
  EXPECT_EQ(member_job.lobby, lobby);
  EXPECT_EQ(member_job.token, member.token());
  EXPECT_EQ(member_job.you["id"], 2);
  EXPECT_EQ(member_job.build, "ui-36");
  EXPECT_EQ(member_job.resume, std::nullopt);
  char ticket[33];
  // The fake world's ticket is the user id and the lobby id as 16 hex digits each, which makes 16
  // bytes. The buffer has 33 characters for the 32 digits and the closing zero.
  std::snprintf(ticket, sizeof ticket, "%016llx%016llx", 2ull, static_cast<unsigned long long>(id));
  EXPECT_EQ(ticket_hex(member_job), ticket);
  // A game that closed before the battle: back in the lobby, the host must launch again.
  for (const Launcher* l : {&host, &member}) {
    EXPECT_EQ(l->online.lock()->notice, kClosedBeforeBattle);
    EXPECT_EQ(l->last_notice(), notice("warn", "Back in the lobby: The game closed before the battle."));
    EXPECT_EQ(l->online.lock()->lines, std::deque<std::string>{"The game is starting"});
    // The battle hadn't begun, so the launcher stays in the lobby. The stop flag of the ended game
    // must be gone, or a later stop would act on a game that is over.
    EXPECT_TRUE(l->online.lock()->session.has_value());
    EXPECT_EQ(l->online.lock()->game_stop, nullptr);
  }
  // Here the run gave a result and not an error, so the kept set-up is cleared. Nobody is told of
  // a cancel either, as the game did start.
  EXPECT_EQ(host.online.lock()->session->setup, std::nullopt);
  EXPECT_TRUE(w.cancels(id).empty());
}


// Each row pairs one outcome with the chat line, the kept notice and whether the launcher is still
// in the lobby. Warnings stay in the notice, without the "The online game ended: " or "Back in the
// lobby: " lead; a normal end leaves it empty. A battle that began takes the player out of the
// lobby, while an error or a call-off doesn't.
TEST(OnlineLaunch, EachWayAGameEndsLeavesTheStateItSays) {
  struct Case {
    const char* what;
    Result<SessionResult> outcome;
    Json last;
    std::string notice_text;
    bool in_lobby;
  };
  SessionResult played_vault;
  played_vault.battle_begun = true;
  played_vault.vault_replay = 12;
  SessionResult played;
  played.battle_begun = true;
  // The vault took the replay but gave no number for it.
  SessionResult played_unnumbered = played;
  played_unnumbered.replay_in = true;
  SessionResult called_off;
  // No battle has begun in this result, so the reason is shown and the player stays in the lobby.
  called_off.call_off_reason = "Brisk left the start.";
  // A game that stopped mid-battle without its closing words: what of it reached the server.
  auto stopped = [](bool result_in, std::optional<int64_t> vault) {
    // Starts from a battle that began and then stopped, so the rows differ just in what reached
    // the server. An empty vault number means the replay isn't known to be there, unless replay_in
    // says so.
    SessionResult r;
    r.battle_begun = true;
    r.stopped_unexpectedly = true;
    r.result_in = result_in;
    r.vault_replay = vault;
    return r;
  };
  // Its result went out whole, but no answer came: the server may hold it.
  auto unanswered = [&stopped](std::optional<int64_t> vault) {
    SessionResult r = stopped(false, vault);
    r.result_unanswered = true;
    return r;
  };
  // It gave no result; its replay is in the vault.
  SessionResult no_result = stopped(false, 33);
  no_result.no_result = true;
  // Both went out whole, and both answers came but couldn't be read.
  SessionResult unreadable = unanswered(std::nullopt);
  // The unreadable flags come on top of the unanswered ones and change the words from "the
  // server's answer didn't come" to "couldn't be read". With both files in the same state, the
  // text joins them into one clause.
  unreadable.replay_unanswered = unreadable.result_unreadable = unreadable.replay_unreadable = true;
  const std::string crashed = "Your game stopped unexpectedly: ";
  const Case cases[] = {
      {"worker error", Result<SessionResult>::failure("the relay has no IPv4 address"),
       notice("warn", "The online game ended: the relay has no IPv4 address"), "the relay has no IPv4 address", true},
      {"played, in the vault", played_vault, notice("info", "The game is over: its replay is #12 in the vault"), "",
       false},
      {"played, in the vault without a number", played_unnumbered,
       notice("info", "The game is over: its replay is in the vault"), "", false},
      {"played", played, notice("info", "The game is over"), "", false},
      {"stopped, nothing reached the server", stopped(false, std::nullopt),
       notice("warn", crashed + "neither its result nor its replay reached the server"),
       crashed + "neither its result nor its replay reached the server", false},
      {"stopped, its replay in the vault", stopped(false, 31),
       notice("warn", crashed + "its result didn't reach the server; its replay is #31 in the vault"),
       crashed + "its result didn't reach the server; its replay is #31 in the vault", false},
      {"stopped, its result in", stopped(true, std::nullopt),
       notice("warn", crashed + "its result reached the server, but its replay didn't reach the vault"),
       crashed + "its result reached the server, but its replay didn't reach the vault", false},
      {"stopped, its result unanswered, its replay in the vault", unanswered(500),
       notice("warn", crashed + "its result was sent, but the server's answer didn't come; its replay is #500 in the vault"),
       crashed + "its result was sent, but the server's answer didn't come; its replay is #500 in the vault", false},
      {"stopped, its result unanswered, no replay", unanswered(std::nullopt),
       notice("warn", crashed + "its result was sent, but the server's answer didn't come, and its replay didn't reach "
                                "the vault"),
       crashed + "its result was sent, but the server's answer didn't come, and its replay didn't reach the vault",
       false},
      {"stopped, no result given", no_result, notice("warn", crashed + "it gave no result; its replay is #33 in the vault"),
       crashed + "it gave no result; its replay is #33 in the vault", false},
      {"stopped, both answers unreadable", unreadable,
       notice("warn", crashed + "its result and its replay were sent, but the server's answers couldn't be read"),
       crashed + "its result and its replay were sent, but the server's answers couldn't be read", false},
      {"stopped, both in", stopped(true, 32),
       notice("warn", crashed + "its result reached the server, and its replay is #32 in the vault"),
       crashed + "its result reached the server, and its replay is #32 in the vault", false},
      {"stopped, both in, the replay without a number",
       [&stopped] {
         // The result is in and the replay was taken without a number, so the text says it is in
         // the vault and leaves out the "#" part.
         SessionResult r = stopped(true, std::nullopt);
         r.replay_in = true;
         return r;
       }(),
       notice("warn", crashed + "its result reached the server, and its replay is in the vault"),
       crashed + "its result reached the server, and its replay is in the vault", false},
      {"called off", called_off, notice("warn", "Back in the lobby: Brisk left the start."), "Brisk left the start.",
       true},
  };
  for (const auto& c : cases) {
    // A fresh world for each row, because most of the endings take the launcher out of its lobby.
    World w;
    w.worker.outcome = c.outcome;
    Launcher host(w.server, w.lobbies, "Ardent", 1);
    host.host();
    // Put in place directly, as this test skips the launch command. A host without it would have
    // its game cancelled before the worker runs.
    host.online.lock()->session->setup = kPlainSetup;
    // Taken before the start, since the session that holds the flag may be gone afterwards. The
    // flag is shared, so this copy still shows whether the lobby's threads were told to stop.
    const StopFlag lobby_threads = host.online.lock()->session->stop;
    launch_online_game(host.project(), host.online, w.lobbies.lobby(w.lobbies.last_lobby_id()), w.worker.hooks());
    ASSERT_TRUE(wait_until([&] { return w.worker.runs() == 1; })) << c.what;
    ASSERT_TRUE(host.idle()) << c.what;
    EXPECT_EQ(host.last_notice(), c.last) << c.what;
    // Held to the end of the round so that the fields are read as one state. The last notice is
    // read before it, because last_notice() takes the lock itself.
    auto state = host.online.lock();
    EXPECT_EQ(state->notice, c.notice_text) << c.what;
    EXPECT_EQ(state->session.has_value(), c.in_lobby) << c.what;
    EXPECT_EQ(state->lobby.has_value(), c.in_lobby) << c.what;
    EXPECT_EQ(lobby_threads->load(), !c.in_lobby) << c.what;
    EXPECT_EQ(state->game_stop, nullptr) << c.what;
    // Only an error keeps the set-up: the host must launch again after a call-off.
    if (state->session) {
      // The test for an error is !c.outcome. "worker error" must therefore keep its set-up, and
      // "called off", which is a proper result, must have lost it.
      EXPECT_EQ(state->session->setup.has_value(), !c.outcome) << c.what;
    }
  }
}

// The steps the run tells and what became of the game's result, as the page
// reads them while the run goes on (its replay still being sent) and after
// it; a game that starts empties what the last one left.
TEST(OnlineLaunch, TheBattlesStepsAndWhatBecameOfItsResult) {
  using enum SessionStep;
  struct Case {
    const char* what;
    std::vector<SessionStep> steps;
    bool result_in;
    bool result_unanswered;
    bool worker_failed;
    // In order: battle begun, game exited, the result's fate, no replay, the replay's fate. An
    // empty fate is shown to the page as null.
    GameProgress want;
    Json while_running;  // the result once the steps are told, before the run's end
    // Null for the rows that tell no step about the replay's fate, so they need not repeat it.
    Json replay_while_running = nullptr;  // and the replay's fate
  };
  // While the run goes on, the last step told decides the result: "given" once the game has
  // produced one, then "in", "sent" or "missed". At the end, a result still at "given" is settled
  // from the run's outcome: result_in makes it "in", result_unanswered makes it "sent", and
  // neither, or a failed run, makes it "missed". A result that was never given stays empty.
  const Case cases[] = {
      {"closed before the battle", {game_exited}, false, false, false, {false, true, ""}, nullptr},
      {"played without a result", {battle_begun, game_exited}, false, false, false, {true, true, ""}, nullptr},
      {"its result in", {battle_begun, result_given, game_exited}, true, false, false, {true, true, "in"}, "given"},
      {"its result sent, unanswered", {battle_begun, result_given, game_exited}, false, true, false,
       {true, true, "sent"}, "given"},
      {"its result not reported", {battle_begun, result_given, game_exited}, false, false, false,
       {true, true, "missed"}, "given"},
      {"its result given, the run failed", {battle_begun, result_given}, false, false, true, {true, false, "missed"},
       "given"},
      // Its fate told as soon as the result's request is over, while the replay still goes.
      {"its result told in", {battle_begun, result_given, game_exited, result_in}, true, false, false,
       {true, true, "in"}, "in"},
      {"its result told sent", {battle_begun, result_given, game_exited, result_sent}, false, true, false,
       {true, true, "sent"}, "sent"},
      {"its result told missed", {battle_begun, result_given, game_exited, result_missed}, false, false, false,
       {true, true, "missed"}, "missed"},
      // A battle without a replay is told so before the exit: nothing says one is being sent.
      {"no replay", {battle_begun, result_given, no_replay, game_exited}, true, false, false, {true, true, "in", true},
       "given"},
      // The replay's fate told as soon as its upload is over, while the lobby's leave still goes.
      {"its replay told in", {battle_begun, result_given, game_exited, result_in, replay_in}, true, false, false,
       {true, true, "in", false, "in"}, "in", "in"},
      {"its replay told sent", {battle_begun, game_exited, replay_sent}, false, false, false,
       {true, true, "", false, "sent"}, nullptr, "sent"},
      {"its replay told missed", {battle_begun, result_given, game_exited, result_sent, replay_missed}, false, true,
       false, {true, true, "sent", false, "missed"}, "sent", "missed"},
  };
  for (const Case& c : cases) {
    World w;
    SessionResult result;
    // Set in every row, even in the first, which still expects begun to be false: the page's
    // progress comes from the steps told, not from this flag.
    result.battle_begun = true;
    result.result_in = c.result_in;
    result.result_unanswered = c.result_unanswered;
    w.worker.outcome = c.worker_failed ? Result<SessionResult>::failure("the relay has no IPv4 address") : result;
    w.worker.steps = c.steps;
    Launcher host(w.server, w.lobbies, "Ardent", 1);
    Json while_running;
    // Asks for the page's view from inside the run, on the game's thread. The answer is stored
    // before the job is counted, so the test reads it below without a race.
    w.worker.after_steps = [&] { while_running = host.call(&commands::online_info, Json::object())["battle"]; };
    host.host();
    host.online.lock()->session->setup = kPlainSetup;
    // Each field is filled, so one that the new game's start forgets to empty shows up in the
    // first row, where nothing but the exit is told.
    host.online.lock()->game = GameProgress{true, true, "in", true, "in"};  // the last game's
    launch_online_game(host.project(), host.online, w.lobbies.lobby(w.lobbies.last_lobby_id()), w.worker.hooks());
    ASSERT_TRUE(wait_until([&] { return w.worker.runs() == 1; })) << c.what;
    ASSERT_TRUE(host.idle()) << c.what;
    // Read after the end, when the launcher may have left the lobby: the progress outlives the
    // session so that the page can still show it.
    Json battle = host.call(&commands::online_info, Json::object())["battle"];
    EXPECT_EQ(battle, (Json{{"begun", c.want.battle_begun},
                            {"exited", c.want.exited},
                            {"no_replay", c.want.no_replay},
                            {"result", c.want.result.empty() ? Json(nullptr) : Json(c.want.result)},
                            {"replay", c.want.replay.empty() ? Json(nullptr) : Json(c.want.replay)}}))
        << c.what;
    EXPECT_EQ(while_running["result"], c.while_running) << c.what;
    EXPECT_EQ(while_running["replay"], c.replay_while_running) << c.what;
  }
}

// A server's error text may echo what the player must never see shown: the
// sign-in token and the relay ticket, in any case.
TEST(OnlineLaunch, NoNoticeShowsTheTokenOrTheTicket) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  host.host();
  host.online.lock()->session->setup = kPlainSetup;
  // Just a holder for the ticket, so that ticket_hex() can write it in the same form as for a real
  // job.
  SessionInputs given;
  given.ticket = host.online.lock()->session->ticket;
  const std::string ticket = ticket_hex(given);
  std::string upper = ticket;
  // The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The ticket in lower case, then in capitals, then the token: the three forms that have to be
  // replaced.
  w.worker.outcome = Result<SessionResult>::failure("bad ticket " + ticket + " (" + upper + ") for " + host.token());
  launch_online_game(host.project(), host.online, w.lobbies.lobby(w.lobbies.last_lobby_id()), w.worker.hooks());
  ASSERT_TRUE(wait_until([&] { return w.worker.runs() == 1; }));
  ASSERT_TRUE(host.idle());
  // The doubled brackets are right: the outer pair belongs to the error text, the inner one to the
  // word put in place of the ticket.
  const std::string shown = "bad ticket (hidden) ((hidden)) for (hidden)";
  EXPECT_EQ(host.last_notice(), notice("warn", "The online game ended: " + shown));
  EXPECT_EQ(host.online.lock()->notice, shown);
  // What the lobby's server says later is hidden the same way.
  host.online.lock()->push_notice("warn", "", "Server notice: " + host.token());
  EXPECT_EQ(host.last_notice(), notice("warn", "Server notice: (hidden)"));
}

TEST(OnlineLaunch, WhatKeepsAGameFromStarting) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  Launcher member(w.server, w.lobbies, "Brisk", 2);
  Launcher outsider(w.server, w.lobbies, "Cobalt", 3);
  host.host();
  const uint64_t id = w.lobbies.last_lobby_id();
  member.join(id);
  // One record for all the starts below, so the refusals come from each launcher's own state and
  // not from a changed lobby.
  const Json lobby = w.lobbies.lobby(id);

  // Not in a lobby, or a game already running: nothing at all.
  launch_online_game(outsider.project(), outsider.online, lobby, w.worker.hooks());
  member.online.lock()->running = true;
  launch_online_game(member.project(), member.online, lobby, w.worker.hooks());
  member.online.lock()->running = false;
  EXPECT_TRUE(outsider.notices().empty());
  EXPECT_EQ(member.notices().size(), 1u);  // the welcome only
  EXPECT_TRUE(w.cancels(id).empty());

  // The host without a kept set-up: the lobby is told, the host sees nothing.
  launch_online_game(host.project(), host.online, lobby, w.worker.hooks());
  // The launch has gone out to everyone, so the other members would wait for a host that can't
  // start. The cancel tells them why.
  EXPECT_EQ(w.cancels(id), std::vector<std::string>{std::string(kHostHasNoSetup)});
  EXPECT_EQ(host.notices().size(), 1u);

  // No engine to play with.
  fs::remove(member.project() / "launcher/engines/k.json");
  launch_online_game(member.project(), member.online, lobby, w.worker.hooks());
  // The lobby reads the player's name and the player reads "Your", with the same reason after it.
  // The cancels add up over the test, so the latest is taken.
  EXPECT_EQ(w.cancels(id).back(), "Brisk's game couldn't start: No installed engine can play online games.");
  EXPECT_EQ(member.last_notice(), notice("warn", "Your game couldn't start: No installed engine can play online games."));

  // The thread cannot start: the flags are cleared again and the player is told why.
  member.tmp().write("project/launcher/engines/k.json", online_engine_manifest().dump(2));
  // With the engine back, the start gets as far as the thread, after the running flag and the stop
  // flag have been set.
  w.worker.refuse_thread = true;
  launch_online_game(member.project(), member.online, lobby, w.worker.hooks());
  // Checked without waiting: no thread exists that could clear the flag later, so the start must
  // have done it before it returned.
  EXPECT_FALSE(member.running());
  EXPECT_EQ(member.online.lock()->game_stop, nullptr);
  EXPECT_EQ(member.last_notice(),
            notice("warn", "Your game couldn't start: Resource temporarily unavailable (os error 11)"));
  EXPECT_EQ(w.cancels(id).back(), "Brisk's game couldn't start: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(w.worker.runs(), 0u);
}

TEST(OnlineLaunch, ALaunchAnswerWithoutItsLobbyUsesTheLastRecord) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  host.host();
  ASSERT_EQ(host.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 1}})["ok"], true);
  // Copied before the start, so the comparison doesn't depend on what the game's end does to the
  // record.
  const Json kept = *host.online.lock()->lobby;
  // Null stands for a launch event that came without its lobby. The map and the rest must then
  // come from the record kept from the launch answer.
  launch_online_game(host.project(), host.online, nullptr, w.worker.hooks());
  ASSERT_TRUE(wait_until([&] { return w.worker.runs() == 1; }));
  EXPECT_EQ(w.worker.job().lobby, kept);
  const SessionInputs job = w.worker.job();
  const auto* hosting = std::get_if<SessionHost>(&job.params);
  ASSERT_NE(hosting, nullptr);
  EXPECT_EQ(hosting->map, "Twin Rivers");
  EXPECT_TRUE(host.idle());
}

TEST(OnlineLaunch, AFailedLaunchRequestLeavesNoSetupBehind) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  host.host();
  const uint64_t id = w.lobbies.last_lobby_id();
  // The lobby is at revision 1, so 7 doesn't match and the server refuses. The set-up was plain,
  // so the launcher had no reason of its own to stop it.
  EXPECT_EQ(host.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 7}}),
            testing::failure("The setup changed: look at it again."));
  EXPECT_EQ(host.online.lock()->session->setup, std::nullopt);
  // Shows why that matters: a game start arriving now is cancelled for want of a set-up and
  // doesn't run with the refused one.
  launch_online_game(host.project(), host.online, w.lobbies.lobby(id), w.worker.hooks());
  EXPECT_EQ(w.cancels(id), std::vector<std::string>{std::string(kHostHasNoSetup)});
  Launcher outsider(w.server, w.lobbies, "Cobalt", 3);
  EXPECT_EQ(outsider.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 1}}),
            testing::failure(kNotInLobby));
}

// ---- Saved online games

// The command's lobby start runs the real events thread; the test stands in
// for it, so that one ends before any launch event could reach it.
void end_lobby_threads(const Launcher& l) {
  auto state = l.online.lock();
  // The threads share this flag with the session and end when they see it. The session itself
  // stays, since the test goes on using it.
  if (state->session) state->session->stop->store(true);
}

// 19 bytes long, which is the size the resume requests below must name.
constexpr const char* kSaveBytes = "VLDM save: turn 412";

// A host with an online save and its record in the engine's saves folder.
fs::path write_online_save(const Launcher& l, const std::string& build = "ui-36") {
  // The colon in the name shows later in the member's file, where it becomes an underscore. The
  // two seats give the new lobby its two places.
  Json record = {{"build", build}, {"format", 1}, {"lobby", "Friday 2v2"}, {"map", "Twin Rivers"}, {"name", "Turn: 412"},
                 {"seats", Json::array({Json{{"kind", "player"}, {"user", 1}}, Json{{"kind", "player"}, {"user", 2}}})}};
  // The record lies beside the save under the same name with ".tarn.json" added; that name is how
  // the launcher finds it.
  l.tmp().write("project/saves/Battle.VLDMSaveGame.tarn.json", dump_pretty(record));
  return l.tmp().write("project/saves/Battle.VLDMSaveGame", kSaveBytes);
}

Json resume_config(const fs::path& file) {
  Json config = host_config();
  config["file"] = file.string();
  // Left empty so that the lobby's name comes from the record: "Friday 2v2 (resumed)".
  config["name"] = "";
  // A plain false, because a value that isn't a boolean would give a locked lobby.
  config["locked"] = false;
  return config;
}

TEST(OnlineResume, RefusalsLeaveNoLobby) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  const fs::path save = write_online_save(host);
  // This file has a record beside it too, so its place outside the saves folder is the one thing
  // left to refuse it for.
  const fs::path outside = host.tmp().write("elsewhere/Battle.VLDMSaveGame", "secret");
  host.tmp().write("elsewhere/Battle.VLDMSaveGame.tarn.json", "{}");
  // The link's own name is inside the folder, but the file it leads to isn't. The check has to
  // follow links and not just compare the text of the path.
  fs::create_symlink(outside, host.saves() / "Link.VLDMSaveGame");
  host.tmp().write("project/saves/Link.VLDMSaveGame.tarn.json", "{}");
  host.tmp().mkdir("project/saves/Folder.VLDMSaveGame");
  host.tmp().write("project/saves/Plain.VLDMSaveGame", "x");
  host.tmp().write("project/saves/Text.VLDMSaveGame", "x");
  host.tmp().write("project/saves/Text.VLDMSaveGame.tarn.json", "not json");
  host.tmp().write("project/saves/List.VLDMSaveGame", "x");
  host.tmp().write("project/saves/List.VLDMSaveGame.tarn.json", "[1]");
  host.tmp().write("project/saves/Old.VLDMSaveGame", "x");
  host.tmp().write("project/saves/Old.VLDMSaveGame.tarn.json", R"({"build": "ui-40"})");
  // Set after the good save was written with ui-36, so that the record with ui-40 doesn't match
  // this copy.
  host.set_build("ui-43");

  const std::string old_build =
      "That game was saved with game build ui-40, and this copy has ui-43: only the build it was made with can "
      "resume it (it can still be watched as a replay).";
  struct Case {
    fs::path file;
    std::string error;
  };
  // The place of the file is checked first, then its record, then the build. The
  // "../saves/../../elsewhere" path begins with the saves folder as text but resolves to the
  // folder beside the project. The last group has no record, text that isn't JSON, and JSON that
  // isn't an object.
  const Case cases[] = {
      {"", std::string(kNotOurSave)},
      {outside, std::string(kNotOurSave)},
      {host.saves() / "Link.VLDMSaveGame", std::string(kNotOurSave)},  // a link out of the folder
      {host.saves() / "Folder.VLDMSaveGame", std::string(kNotOurSave)},
      {host.saves() / "Missing.VLDMSaveGame", std::string(kNotOurSave)},
      {host.saves() / "../saves/../../elsewhere/Battle.VLDMSaveGame", std::string(kNotOurSave)},
      {host.saves() / "Plain.VLDMSaveGame", std::string(kNotAnOnlineSave)},
      {host.saves() / "Text.VLDMSaveGame", std::string(kNotAnOnlineSave)},
      {host.saves() / "List.VLDMSaveGame", std::string(kNotAnOnlineSave)},
      {host.saves() / "Old.VLDMSaveGame", old_build},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.call(&commands::online_resume, Json{{"config", resume_config(c.file)}}), testing::failure(c.error))
        << c.file;
  }
  host.online.lock()->running = true;
  // The save has build ui-36 and the launcher now has ui-43, so this answer also shows that a
  // running game is looked for before the file's build.
  EXPECT_EQ(host.call(&commands::online_resume, Json{{"config", resume_config(save)}}),
            testing::failure(kOnlineGameRunning));
  // Still 0, so each refusal came before the server was asked for a lobby.
  EXPECT_EQ(w.lobbies.last_lobby_id(), 0u);
  EXPECT_FALSE(host.online.lock()->session.has_value());
}

TEST(OnlineResume, AnUploadRefusedLeavesTheNewLobbyAgain) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  const fs::path save = write_online_save(host);
  // Replaces the fake world's upload route alone; creating and leaving a lobby still work as
  // usual.
  w.server.on_match("POST", R"(/api/v1/lobbies/(\d+)/save)",
                    [](const fakes::FakeRequest&) { return fakes::FakeResponse::error(507, "The server is full."); });
  EXPECT_EQ(host.call(&commands::online_resume, Json{{"config", resume_config(save)}}),
            testing::failure("The saved game couldn't go to the server: The server is full."));
  const uint64_t id = w.lobbies.last_lobby_id();
  // The lobby is created before the save is sent, so a failed upload has to leave it again.
  // Otherwise an open lobby would stay behind with nothing to resume.
  EXPECT_EQ(w.server.requests_to("/api/v1/lobbies/" + std::to_string(id) + "/leave").size(), 1u);
  EXPECT_FALSE(host.online.lock()->session.has_value());
}

TEST(OnlineResume, ANullRecordIsAnEmptyOne) {
  World w;
  Launcher host(w.server, w.lobbies, "Ardent", 1);
  const fs::path save = host.tmp().write("project/saves/Bare.VLDMSaveGame", kSaveBytes);
  // JSON null is taken as a record without entries, unlike the list in the test above, which is
  // refused.
  host.tmp().write("project/saves/Bare.VLDMSaveGame.tarn.json", "null");
  Json answer = host.call(&commands::online_resume, Json{{"config", resume_config(save)}});
  ASSERT_EQ(answer["ok"], true) << answer;
  end_lobby_threads(host);
  Json body = *w.server.requests_to("/api/v1/lobbies").back().json();
  EXPECT_EQ(body["name"], "Online game (resumed)");
  EXPECT_EQ(body["max_players"], 2);
  // With an empty record, "resume" holds just the two values the launcher works out from the file
  // itself.
  EXPECT_EQ(body["resume"], (Json{{"sha256", *bytes_sha256(kSaveBytes)}, {"bytes", 19}}));
}

// A resumed lobby: the host resumes, a member joins, both take their seats.
struct ResumedLobby {
  // Declared first so that it is destroyed last, after both launchers. The save comes after the
  // host because writing it needs the host's folder.
  World w;
  Launcher host{w.server, w.lobbies, "Ardent", 1};
  Launcher member{w.server, w.lobbies, "Brisk", 2};
  fs::path save = write_online_save(host);
  uint64_t id = 0;
  std::string sha = *bytes_sha256(kSaveBytes);

  ResumedLobby() {
    Json answer = host.call(&commands::online_resume, Json{{"config", resume_config(save)}});
    EXPECT_EQ(answer["ok"], true) << answer;
    // Done right after the resume, as the command starts the real lobby threads. The member joins
    // without any, through Launcher::enter.
    end_lobby_threads(host);
    id = w.lobbies.last_lobby_id();
    member.join(id);
  }
  // Gives each user a player slot, with spots counted from 1, and sends it as the host. The change
  // raises the lobby's revision, which is why the launch after it names revision 2.
  void seat(const Json& users) const {
    Json slots = Json::array();
    uint64_t spot = 1;
    for (const auto& user : users) slots.push_back(Json{{"kind", "player"}, {"spot", spot++}, {"user", user}});
    auto changed = api_call_signed(host.project(), "POST", lobby_path(id, "setup"), Json{{"slots", slots}});
    ASSERT_TRUE(changed) << changed.error();
    // The host's events thread has been stopped, so nothing else would bring the changed record
    // into its state.
    keep_lobby_record(host.online, *changed);
  }
  // The name as lobby_save_file() makes it: "Turn: 412" becomes "Turn_ 412", followed by the first
  // eight digits of the digest, in the Online folder under the saves.
  fs::path member_file() const { return member.saves() / "Online" / ("Turn_ 412 " + sha.substr(0, 8) + ".VLDMSaveGame"); }
};

TEST(OnlineResume, TheHostsSessionKeepsTheSaveAndItsLaunchSendsTheResumedSetup) {
  ResumedLobby r;
  // The session keeps the path with links resolved, which can differ from the one the test wrote
  // to if the temporary folder itself lies behind a link.
  const fs::path real = fs::weakly_canonical(r.save);
  {
    auto state = r.host.online.lock();
    ASSERT_TRUE(state->session && state->session->resumed);
    EXPECT_EQ(state->session->resumed->path, real.string());
    EXPECT_EQ(state->session->resumed->sha256, r.sha);
  }
  EXPECT_EQ(r.w.lobbies.save(r.id), kSaveBytes);
  Json body = *r.w.server.requests_to("/api/v1/lobbies").back().json();
  EXPECT_EQ(body["name"], "Friday 2v2 (resumed)");
  EXPECT_EQ(body["locked"], false);
  EXPECT_EQ(body["max_players"], 2);
  EXPECT_EQ(body["resume"]["bytes"], 19);
  EXPECT_EQ(body["resume"]["sha256"], r.sha);

  r.seat(Json::array({1, 2}));
  // Differs from what a resumed game needs, so the check below proves that the page's text was set
  // aside for the one written from the lobby and the save's path.
  const std::string page_text = "GameConfig = {}\n";
  ASSERT_EQ(r.host.call(&commands::online_launch, Json{{"session", page_text}, {"rev", 2}})["ok"], true);
  const Json lobby = *r.host.online.lock()->lobby;
  EXPECT_EQ(r.host.online.lock()->session->setup, write_resume_setup(lobby, real.string()));
}

TEST(OnlineResume, AMemberFetchesTheSaveOnceAndChecksIt) {
  ResumedLobby r;
  r.seat(Json::array({1, 2}));
  const Json lobby = r.w.lobbies.lobby(r.id);
  launch_online_game(r.member.project(), r.member.online, lobby, r.w.worker.hooks());
  ASSERT_TRUE(wait_until([&] { return r.w.worker.runs() == 1; }));
  EXPECT_TRUE(r.member.idle());
  // The file is in place and whole before the worker's job names it as the save to resume.
  EXPECT_EQ(read_file_whole(r.member_file(), 1000), kSaveBytes);
  EXPECT_EQ(r.w.worker.job().resume->path, r.member_file().string());
  EXPECT_EQ(r.w.worker.job().resume->sha256, r.sha);
  const fs::path record = r.member_file().string() + ".tarn.json";
  // The member's copy gets a record too, made from the lobby's "resume" part, so it can be found
  // later as an online save.
  EXPECT_EQ(read_file_whole(record, 10000), dump_pretty(lobby["setup"]["resume"]));

  // Already there with the right digest: not fetched again, the record written again.
  fs::remove(record);
  launch_online_game(r.member.project(), r.member.online, lobby, r.w.worker.hooks());
  ASSERT_TRUE(wait_until([&] { return r.w.worker.runs() == 2; }));
  EXPECT_TRUE(r.member.idle());
  // Still one download after two games: the digest of the file on disk was enough to use it again.
  EXPECT_EQ(r.w.save_downloads(r.id), 1u);
  EXPECT_TRUE(fs::exists(record));

  // A copy of other bytes on the server: the file fetched is deleted, the lobby told.
  fs::remove(r.member_file());
  auto agent = server_agent(r.host.project());
  // The server's copy changes while the lobby's record keeps the old digest, so the fetch works
  // and the comparison after it fails.
  ASSERT_TRUE(api_upload(*agent, lobby_path(r.id, "save"), r.host.token(), "other bytes"));
  launch_online_game(r.member.project(), r.member.online, lobby, r.w.worker.hooks());
  // No wait is needed: the fetch and its check are done before launch_online_game() returns, and
  // no thread is started after a failure.
  EXPECT_FALSE(fs::exists(r.member_file()));
  const std::string why = "the saved game fetched isn't the lobby's (its SHA-256 differs)";
  EXPECT_EQ(r.w.cancels(r.id), std::vector<std::string>{"Brisk's launcher couldn't get the saved game: " + why});
  EXPECT_EQ(r.member.last_notice(), notice("warn", "The saved game couldn't be fetched: " + why));
  EXPECT_EQ(r.w.worker.runs(), 2u);
}

// A saved game is read by the replay readers: a copy announced past their cap
// is refused before a byte is written, and the lobby told why.
TEST(OnlineResume, ASaveLargerThanAReplayReaderTakesIsRefusedUnread) {
  ResumedLobby r;
  r.seat(Json::array({1, 2}));
  const Json lobby = r.w.lobbies.lobby(r.id);
  // One byte over the cap, in the announced size alone; the body is a few bytes. The refusal must
  // therefore come from the announcement and not from counting what arrives.
  r.w.server.answer("GET", lobby_path(r.id, "save"), fakes::FakeResponse::announcing(read_cap::kReplay + 1, "bytes"));
  launch_online_game(r.member.project(), r.member.online, lobby, r.w.worker.hooks());
  const std::string why =
      "the server's file is larger than 1 GiB, more than this launcher takes for it; nothing was kept";
  EXPECT_EQ(r.w.cancels(r.id), std::vector<std::string>{"Brisk's launcher couldn't get the saved game: " + why});
  EXPECT_EQ(r.member.last_notice(), notice("warn", "The saved game couldn't be fetched: " + why));
  EXPECT_FALSE(fs::exists(r.member_file()));
  // A download uses the ".part" name beside the target, so neither the finished file nor a partial
  // one may be there.
  EXPECT_FALSE(fs::exists(fs::path(r.member_file()).replace_extension("part")));
  EXPECT_EQ(r.w.worker.runs(), 0u);
}

TEST(OnlineResume, SeatsComeFirstAndTheHostNeedsItsCopy) {
  ResumedLobby r;
  // User 1 alone has a seat, so the member is in the lobby but not in the game.
  r.seat(Json::array({1}));
  const Json lobby = r.w.lobbies.lobby(r.id);
  launch_online_game(r.member.project(), r.member.online, lobby, r.w.worker.hooks());
  // Having no seat is no failure: the player gets an information line, the others aren't told of a
  // cancel, and the save isn't fetched.
  EXPECT_EQ(r.member.last_notice(), notice("info", std::string(kNoSeatForYou)));
  EXPECT_TRUE(r.w.cancels(r.id).empty());
  EXPECT_EQ(r.w.save_downloads(r.id), 0u);

  // Takes away the host's note of its own save. The host doesn't download one as a member would,
  // so the start must fail here.
  r.host.online.lock()->session->resumed.reset();
  // A set-up is in place, so the missing save is the reason given and not the missing set-up.
  r.host.online.lock()->session->setup = kPlainSetup;
  launch_online_game(r.host.project(), r.host.online, lobby, r.w.worker.hooks());
  EXPECT_EQ(r.w.cancels(r.id),
            std::vector<std::string>{"Ardent's launcher couldn't get the saved game: " + std::string(kHostHasNoSave)});
  EXPECT_EQ(r.host.last_notice(), notice("warn", "The saved game couldn't be fetched: " + std::string(kHostHasNoSave)));
  EXPECT_EQ(r.w.worker.runs(), 0u);
}

// ---- Coming back into a running battle

// A launched battle that the member has left.
struct LeftBattle {
  // First for the same reason as in ResumedLobby: it must outlive the launchers and wait for their
  // game threads.
  World w;
  Launcher host{w.server, w.lobbies, "Ardent", 1};
  Launcher member{w.server, w.lobbies, "Brisk", 2};
  uint64_t id = 0;

  LeftBattle() {
    host.host();
    id = w.lobbies.last_lobby_id();
    member.join(id);
    EXPECT_EQ(host.call(&commands::online_launch, Json{{"session", kPlainSetup}, {"rev", 1}})["ok"], true);
    // The leave goes straight to the server, which then counts the battle as one the member can
    // come back to.
    EXPECT_TRUE(api_call_signed(member.project(), "POST", lobby_path(id, "leave")));
  }
  Json rejoin() { return online_rejoin_with(member.project(), member.online, id, host_config(), w.worker.hooks()); }
  // The rejoin route answering ANSWER instead.
  void answer_rejoin(const Json& answer) {
    w.server.on_match("POST", R"(/api/v1/lobbies/(\d+)/rejoin)",
                      [answer](const fakes::FakeRequest&) { return fakes::FakeResponse::json(answer); });
  }
};

TEST(OnlineRejoin, TheBattleIsListedAndTheGameCatchesUpFromItsReplay) {
  LeftBattle b;
  Json list = b.member.call(&commands::online_rejoinable);
  // One player is listed: the host, as the member has left.
  EXPECT_EQ(list, (Json{{"ok", true},
                        {"battles", {{{"id", b.id}, {"name", "Evening"}, {"map", "Twin Rivers"}, {"players", 1}}}}}));
  SessionResult over;
  // No battle_begun is set, and the ending is still told as a battle that is over: the player
  // comes back into one that was already running.
  over.vault_replay = 5;
  b.w.worker.outcome = over;
  b.member.online.lock()->notice = "old";
  EXPECT_EQ(b.rejoin(), (Json{{"ok", true}}));
  ASSERT_TRUE(wait_until([&] { return b.w.worker.runs() == 1; }));
  EXPECT_TRUE(b.member.idle());
  const SessionInputs job = b.w.worker.job();
  const std::string game = "g" + std::to_string(b.id);
  const auto* rejoin = std::get_if<SessionRejoin>(&job.params);
  ASSERT_NE(rejoin, nullptr);
  // Named after the game, so the replays of two battles don't overwrite each other.
  EXPECT_EQ(rejoin->replay, b.member.project() / "replays" / ("rejoin-" + game + ".VLDMReplay"));
  // Nothing in the test made this folder, so the rejoin has to create it before the worker writes
  // there.
  EXPECT_TRUE(fs::is_directory(b.member.project() / "replays"));
  EXPECT_EQ(job.lobby["game"], game);
  EXPECT_EQ(job.lobby["id"], b.id);
  EXPECT_EQ(job.you["id"], 2);
  EXPECT_EQ(job.resume, std::nullopt);
  // The server gets this copy's build with the request and nothing else.
  EXPECT_EQ(b.w.server.requests_to("/api/v1/lobbies/" + std::to_string(b.id) + "/rejoin").back().json(),
            (Json{{"version", "ui-36"}}));
  auto notices = b.member.notices();
  ASSERT_GE(notices.size(), 2u);
  // Told when the rejoin starts, so it comes before the line about the battle's end.
  EXPECT_EQ(notices[notices.size() - 2], notice("info", std::string(kBackIntoBattle)));
  EXPECT_EQ(notices.back(), notice("info", "The battle is over for you: its replay is #5 in the vault"));
  EXPECT_EQ(b.member.online.lock()->notice, "");
  EXPECT_EQ(b.member.online.lock()->game_stop, nullptr);
}

TEST(OnlineRejoin, AFailureNoticeShowsNeitherTokenNorTicket) {
  LeftBattle b;
  char ticket[33];
  // The same layout as for a join, with user 2 and this lobby, so the error text can be written
  // before the rejoin asks for its ticket.
  std::snprintf(ticket, sizeof ticket, "%016llx%016llx", 2ull, static_cast<unsigned long long>(b.id));
  b.w.worker.outcome = Result<SessionResult>::failure(std::string("bad ticket ") + ticket + " for " + b.member.token());
  EXPECT_EQ(b.rejoin(), (Json{{"ok", true}}));
  ASSERT_TRUE(wait_until([&] { return b.w.worker.runs() == 1; }));
  ASSERT_TRUE(b.member.idle());
  EXPECT_EQ(ticket_hex(b.w.worker.job()), ticket);
  EXPECT_EQ(b.member.last_notice(), notice("warn", "Coming back into the battle failed: bad ticket (hidden) for (hidden)"));
  EXPECT_EQ(b.member.online.lock()->notice, "bad ticket (hidden) for (hidden)");
}

TEST(OnlineRejoin, WithoutAReplayFolderTheFileGoesIntoAPrivateFolder) {
  LeftBattle b;
  Json manifest = online_engine_manifest();
  // The engine still plays online games but names no folder for replays.
  manifest.erase("replays");
  b.member.tmp().write("project/launcher/engines/k.json", manifest.dump(2));
  // A null lobby is accepted and becomes an empty record, to which the game is added. As 77 isn't
  // a string, the file gets the general name.
  b.answer_rejoin(Json{{"ticket", testing::kTicket}, {"you", {{"id", 2}}}, {"lobby", nullptr}, {"game", 77}});
  b.w.worker.outcome = Result<SessionResult>::failure("the battle's replay could not be had from the server");
  testing::TempDir tmp;
  // Points temporary files at a folder of the test's own, so the private folder can be found as a
  // child of it. The old value comes back when the test ends.
  testing::ScopedEnv env("TMPDIR", tmp.path().string());
  EXPECT_EQ(b.rejoin(), (Json{{"ok", true}}));
  ASSERT_TRUE(wait_until([&] { return b.w.worker.runs() == 1; }));
  EXPECT_TRUE(b.member.idle());
  const fs::path file = std::get<SessionRejoin>(b.w.worker.job().params).replay;
  EXPECT_EQ(file.filename(), "rejoin-game.VLDMReplay");
  EXPECT_EQ(file.parent_path().parent_path(), tmp.path());
  struct stat facts {};
  ASSERT_EQ(stat(file.parent_path().c_str(), &facts), 0);
  // Open to its owner alone, since a temporary folder is commonly shared with other users of the
  // machine.
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  EXPECT_EQ(b.w.worker.job().lobby, (Json{{"game", 77}}));
  EXPECT_EQ(b.member.last_notice(),
            notice("warn", "Coming back into the battle failed: the battle's replay could not be had from the server"));
  EXPECT_EQ(b.member.online.lock()->notice, "the battle's replay could not be had from the server");
}

TEST(OnlineRejoin, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    Json answer;  // null: the fake world answers
    std::string error;
  };
  // A ticket has to be 32 hex digits for 16 bytes: 30 give 15 and 34 give 17. The third has the
  // right length but ends in "g". In the last row the ticket is good and the lobby is 5, which is
  // refused where null would pass.
  const Case cases[] = {
      {"15-byte ticket", {{"ticket", std::string(30, 'a')}, {"lobby", Json::object()}}, std::string(kNoRelayTicket)},
      {"17-byte ticket", {{"ticket", std::string(34, 'a')}, {"lobby", Json::object()}}, std::string(kNoRelayTicket)},
      {"not hex", {{"ticket", std::string(31, 'a') + "g"}}, std::string(kNoRelayTicket)},
      {"lobby not an object", {{"ticket", testing::kTicket}, {"lobby", 5}}, std::string(kNoLobbyInAnswer)},
  };
  for (const auto& c : cases) {
    LeftBattle b;
    b.answer_rejoin(c.answer);
    EXPECT_EQ(b.rejoin(), testing::failure(c.error)) << c.what;
    EXPECT_FALSE(b.member.running()) << c.what;
    EXPECT_EQ(b.member.notices().size(), 1u) << c.what;  // the welcome of the join only
  }

  LeftBattle b;
  // The fake world has no lobby 999, and its own words are passed on to the player.
  EXPECT_EQ(online_rejoin_with(b.member.project(), b.member.online, 999, host_config(), b.w.worker.hooks()),
            testing::failure("That lobby doesn't exist."));
  b.member.online.lock()->running = true;
  EXPECT_EQ(b.rejoin(), testing::failure(kOnlineGameRunning));
  b.member.online.lock()->running = false;
  // Without the account file no request can be signed, so the player is asked to sign in first.
  fs::remove(b.member.project() / "launcher/account.json");
  EXPECT_EQ(b.rejoin(), testing::failure(kSignInFirst));
  EXPECT_EQ(b.w.worker.runs(), 0u);
}

TEST(OnlineRejoin, AGameStartedMeanwhileOrAThreadThatCannotStart) {
  LeftBattle b;
  // Another game took the flag while the server answered: the test in the
  // hold that sets the flag refuses, and the running game keeps its stop flag.
  const StopFlag other = make_stop_flag();
  // A second handle to the same state, kept by the handler: what it sets there is what the rejoin
  // finds when the answer arrives.
  Online online = b.member.online;
  // The handler takes the state's lock while the rejoin waits for the answer, so the rejoin must
  // not hold that lock during its request. It also has to look at the running flag a second time
  // afterwards.
  b.w.server.on_match("POST", R"(/api/v1/lobbies/(\d+)/rejoin)", [online, other](const fakes::FakeRequest&) {
    auto state = online.lock();
    state->running = true;
    state->game_stop = other;
    return fakes::FakeResponse::json(Json{{"ticket", testing::kTicket}, {"lobby", Json::object()}});
  });
  EXPECT_EQ(b.rejoin(), testing::failure(kOnlineGameRunning));
  // The refused rejoin must leave this flag alone, or the game that is running could no longer be
  // stopped.
  EXPECT_EQ(b.member.online.lock()->game_stop, other);

  b.member.online.lock()->running = false;
  b.answer_rejoin(Json{{"ticket", testing::kTicket}, {"lobby", Json::object()}});
  b.w.worker.refuse_thread = true;
  // The command returns the plain reason to its caller, and the chat gets the same reason with the
  // lead "Coming back into the battle failed: ".
  EXPECT_EQ(b.rejoin(), testing::failure("Resource temporarily unavailable (os error 11)"));
  EXPECT_FALSE(b.member.running());
  // Both flags had been set for the thread that didn't start. Left in place, they would block each
  // later launch and rejoin.
  EXPECT_EQ(b.member.online.lock()->game_stop, nullptr);
  EXPECT_EQ(b.member.last_notice(),
            notice("warn", "Coming back into the battle failed: Resource temporarily unavailable (os error 11)"));
  EXPECT_EQ(b.w.worker.runs(), 0u);
}

}  // namespace
}  // namespace tarn
