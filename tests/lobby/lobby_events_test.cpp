// The lobby events loop over scripted answers: the reactions and their texts,
// the position, the ends of the thread, the back-off, and a thread whose
// session was left or replaced while its request was out.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <initializer_list>
#include <memory>

#include "lobby/lobby_events.hpp"
#include "lobby/lobby_record.hpp"
#include "platform/thread.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMe = 42;

Json user(int64_t id, const std::string& name) { return Json{{"id", id}, {"name", name}}; }
Json event(uint64_t seq, const std::string& kind, const Json& who = nullptr, const std::string& text = "") {
  return Json{{"seq", seq}, {"kind", kind}, {"user", who}, {"text", text}};
}
Json lobby_with(std::initializer_list<int64_t> ids) {
  Json members = Json::array();
  for (auto id : ids) members.push_back(Json{{"id", id}});
  return Json{{"id", 7}, {"members", members}, {"setup", Json::object()}};
}
Json answer(Json events, Json lobby = nullptr, bool closed = false) {
  Json a = {{"events", std::move(events)}, {"closed", closed}};
  if (!lobby.is_null()) a["lobby"] = std::move(lobby);
  return a;
}
// A braced list of events is an array whichever the compiler: clang takes a
// list of one Json as a copy of that one event.
Json answer(std::initializer_list<Json> events, Json lobby = nullptr, bool closed = false) {
  return answer(Json(std::vector<Json>(events)), std::move(lobby), closed);
}

// A session in the state, a thread job for it, and hooks that play a script.
struct Scripted {
  Online online;
  LobbyEventsJob job;
  std::deque<ApiAnswer> script;
  std::function<void()> during_poll;  // runs while a request is out
  std::function<void()> on_file_job;  // runs as a member's file job is added
  std::vector<std::string> paths;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<Json> launches, shares, fetches;

  Scripted() {
    LobbySession session;
    session.lobby_id = 7;
    session.member = user(kMe, "Ardent");
    job.stop = session.stop;
    online.lock()->session = std::move(session);
    online.lock()->lobby = Json{{"id", 7}, {"old", true}};
    job.project = "/p";
    job.online = online;
    job.lobby_id = 7;
    job.after = 3;
    job.own_id = kMe;
  }

  void run() {
    LobbyEventsHooks hooks;
    hooks.poll = [this](const std::filesystem::path&, const std::string& path, const StopFlag&) -> ApiAnswer {
      paths.push_back(path);
      if (during_poll) during_poll();
      if (script.empty()) {
        job.stop->store(true);  // the script is over: the player leaves
        return ApiAnswer{Result<Json>::failure("the request was stopped")};
      }
      auto next = std::move(script.front());
      script.pop_front();
      return next;
    };
    hooks.sleep = [this](std::chrono::milliseconds pause, const StopFlag&) { sleeps.push_back(pause); };
    hooks.launch = [this](const std::filesystem::path&, const Online&, const Json& lobby) { launches.push_back(lobby); };
    hooks.share = [this](const LobbyEventsJob&, const Json& v) {
      if (on_file_job) on_file_job();
      shares.push_back(v);
    };
    hooks.fetch = [this](const LobbyEventsJob&, const Json& v) {
      if (on_file_job) on_file_job();
      fetches.push_back(v);
    };
    lobby_events_thread(job, hooks);
  }

  // The next answer of the script: a failure's STATUS is the server's (0: no answer came).
  void add(Result<Json> result, int status = 0) { script.push_back(ApiAnswer{std::move(result), status}); }

  Json notices() {
    Json out = Json::array();
    auto state = online.lock();  // held through the loop: a temporary's lock would end before it
    for (const auto& n : state->chat) out.push_back(n.to_json());
    return out;
  }
  bool in_session() { return online.lock()->session.has_value(); }
};

Json info(const std::string& text) { return Json{{"kind", "info"}, {"name", ""}, {"text", text}}; }
Json warn(const std::string& text) { return Json{{"kind", "warn"}, {"name", ""}, {"text", text}}; }
// A line naming someone: the name is marked where the text holds it (from
// AT, LEN long, in UTF-16 units).
Json named(const std::string& text, size_t at, size_t len) {
  return Json{{"kind", "info"}, {"name", ""}, {"text", text}, {"name_at", at}, {"name_len", len}};
}

TEST(LobbyEventsLoop, EveryKindWithItsText) {
  Scripted s;
  s.online.lock()->notice = "old";
  s.add(answer({event(4, "joined", user(5, "Brisk")), event(5, "kicked", user(6, "Cole")),
                             event(6, "left", user(5, "Brisk")), event(7, "chat", user(5, "Brisk"), "gl hf"),
                             event(8, "notice", nullptr, "restart at 9"), event(9, "closed"),
                             event(10, "cancelled", nullptr, "Dana's game couldn't start"),
                             event(11, "rejoin", user(5, "Brisk")), event(12, "mystery"),
                             Json{{"seq", 13}, {"kind", 5}}, event(14, "launch")},
                            lobby_with({kMe, 5})));
  s.run();
  EXPECT_EQ(s.notices(), (Json{named("Brisk joined", 0, 5), named("Cole was removed by the host", 0, 4), named("Brisk left", 0, 5),
                              Json{{"kind", "chat"}, {"name", "Brisk"}, {"text", "gl hf"}},
                              warn("Server notice: restart at 9"), warn("The lobby closed."),
                              warn("The start was called off: Dana's game couldn't start"),
                              info("The host launched the game: starting it\u2026")}));
  EXPECT_EQ(s.online.lock()->notice, "Dana's game couldn't start");
  EXPECT_EQ(s.online.lock()->lobby, lobby_with({kMe, 5}));
  EXPECT_EQ(s.launches, (std::vector<Json>{lobby_with({kMe, 5})}));
  EXPECT_TRUE(s.in_session());  // a "closed" event alone ends nothing
  EXPECT_EQ(s.paths, (std::vector<std::string>{"/api/v1/lobbies/7/events?after=3&wait=20",
                                               "/api/v1/lobbies/7/events?after=14&wait=20"}));
}

TEST(LobbyEventsLoop, AHugeChatLineIsCutToAFewKiB) {
  Scripted s;
  const std::string euros = [] {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "\u20ac";  // three bytes each: the cut falls inside one
    return text;
  }();
  s.add(answer({event(4, "chat", user(5, std::string(10000, 'n')), std::string(1u << 20, 'x')),
                             event(5, "chat", user(5, "B"), euros)},
                            lobby_with({kMe, 5})));
  s.run();
  auto state = s.online.lock();
  ASSERT_EQ(state->chat.size(), 2u);
  EXPECT_EQ(state->chat[0].text, std::string(4096, 'x') + "\u2026");
  // the author's name keeps its start alone, marked cut: the page adds the one "…"
  EXPECT_EQ(state->chat[0].name, std::string(400, 'n'));
  EXPECT_TRUE(state->chat[0].name_cut);
  EXPECT_FALSE(state->chat[1].name_cut);
  EXPECT_EQ(state->chat[1].text, euros.substr(0, 4095) + "\u2026");
}

// A name inside a line stays whole up to the names' cap, the sentence around
// it whole too, and its place is marked as the page counts: a letter of four
// UTF-8 bytes is two units there, an accented one of two bytes is one.
TEST(LobbyEventsLoop, ANameInsideALineIsMarkedAndCutOnce) {
  const std::string euros = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "\u20ac";  // 600 bytes: the cut falls inside one
    return text;
  }();
  struct Case {
    const char* what;
    std::string name;
    Json told;
  } cases[] = {
      {"plain", "Brisk", named("Brisk joined", 0, 5)},
      {"accent and emoji", "J\u00e9r\u00f4me \U0001F5FB", named("J\u00e9r\u00f4me \U0001F5FB joined", 0, 9)},
      {"5,000 letters", std::string(5000, 'W'),
       Json{{"kind", "info"}, {"name", ""}, {"text", std::string(400, 'W') + " joined"}, {"name_at", 0}, {"name_len", 400},
            {"name_cut", true}}},
      {"cut inside a letter", euros,
       Json{{"kind", "info"}, {"name", ""}, {"text", euros.substr(0, 399) + " joined"}, {"name_at", 0}, {"name_len", 133},
            {"name_cut", true}}},
  };
  for (const Case& c : cases) {
    Scripted s;
    s.add(answer({event(4, "joined", user(5, c.name))}, lobby_with({kMe, 5})));
    s.run();
    EXPECT_EQ(s.notices(), Json::array({c.told})) << c.what;
  }
}

// A secret that a line echoes is hidden, before the name and in it, and the
// mark covers the name as shown.
TEST(LobbyEventsLoop, ASecretInANamedLineIsHiddenAndTheMarkFollows) {
  Scripted s;
  s.online.lock()->hide("tok-secret");
  s.online.lock()->push_named_notice("info", "\U0001F5FB tok-secret ", "Ann TOK-secret", " left");
  EXPECT_EQ(s.notices(), Json::array({Json{{"kind", "info"},
                                           {"name", ""},
                                           {"text", "\U0001F5FB (hidden) Ann (hidden) left"},
                                           {"name_at", 12},
                                           {"name_len", 12}}}));
}

// A secret split across the name's border shows only in the whole line: it
// is hidden there, and the line goes unmarked rather than mark a broken name.
TEST(LobbyEventsLoop, ASecretAcrossTheNamesBorderIsHiddenFromTheWholeLine) {
  Scripted s;
  s.online.lock()->hide("tok-secret");
  s.online.lock()->push_named_notice("info", "You're in tok-", "secret Evening", ".");
  EXPECT_EQ(s.notices(), Json::array({Json{{"kind", "info"}, {"name", ""}, {"text", "You're in (hidden) Evening."}}}));
}

TEST(LobbyEventsLoop, ThePositionNeverGoesBack) {
  Scripted s;
  s.add(answer({event(5, "left"), event(3, "left"), Json{{"kind", "left"}}, event(9, "left")}));
  s.add(answer({event(2, "left")}));
  s.run();
  EXPECT_EQ(s.paths.at(1), "/api/v1/lobbies/7/events?after=9&wait=20");
  EXPECT_EQ(s.paths.at(2), "/api/v1/lobbies/7/events?after=9&wait=20");
}

TEST(LobbyEventsLoop, LaunchesOnceAndWithTheAnswersLobby) {
  struct Case {
    const char* what;
    Json answer;
    size_t launches;
    bool stays;
    Json last_notice;
  };
  const Case cases[] = {
      {"two launches", answer({event(4, "launch"), event(5, "launch")}, lobby_with({kMe})), 1, true,
       info("The host launched the game: starting it\u2026")},
      {"launch without a lobby", answer({event(4, "launch")}), 1, true,
       info("The host launched the game: starting it\u2026")},
      {"launch and closed", answer({event(4, "launch")}, lobby_with({kMe}), true), 0, false,
       info("The host launched the game: starting it\u2026")},
      {"launch without me", answer({event(4, "launch")}, lobby_with({5})), 0, false,
       warn("The host removed you from the lobby.")},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.add(c.answer);
    s.run();
    EXPECT_EQ(s.launches.size(), c.launches) << c.what;
    if (c.launches == 1 && !c.answer.contains("lobby")) {
      EXPECT_TRUE(s.launches[0].is_null()) << c.what;
      EXPECT_EQ(s.online.lock()->lobby, (Json{{"id", 7}, {"old", true}})) << c.what;  // left as it was
    }
    EXPECT_EQ(s.in_session(), c.stays) << c.what;
    EXPECT_EQ(s.notices().back(), c.last_notice) << c.what;
  }
}

TEST(LobbyEventsLoop, WhatEndsTheSession) {
  struct Case {
    const char* what;
    Result<Json> answer;
    std::optional<Json> last_notice;  // none: no notice added
    int status = 0;
  };
  const Case cases[] = {
      {"closed", answer(Json::array(), lobby_with({kMe}), true), std::nullopt},
      {"not listed", answer(Json::array(), lobby_with({5})), warn("The host removed you from the lobby.")},
      {"members missing", answer(Json::array(), Json{{"id", 7}}), warn("The host removed you from the lobby.")},
      {"members empty", answer(Json::array(), lobby_with({})), warn("The host removed you from the lobby.")},
      {"out of the lobby", Result<Json>::failure("You aren't in that lobby."), warn("You're no longer in the lobby."),
       403},
      {"signed out by the server", Result<Json>::failure("Your sign-in has run out: sign in again."),
       warn("You're no longer in the lobby."), 401},
      {"the lobby gone from the server", Result<Json>::failure("That lobby doesn't exist."),
       warn("You're no longer in the lobby."), 404},
      {"the lobby gone, in another language", Result<Json>::failure("Cette partie n'existe pas."),
       warn("You're no longer in the lobby."), 404},
      {"the lobby gone, without a word", Result<Json>::failure("the server answered 404"),
       warn("You're no longer in the lobby."), 404},
  };
  for (bool running : {false, true}) {
    for (const auto& c : cases) {
      Scripted s;
      s.online.lock()->running = running;
      s.add(c.answer, c.status);
      s.run();
      EXPECT_FALSE(s.in_session()) << c.what;
      EXPECT_EQ(s.paths.size(), 1u) << c.what;  // the thread ended itself
      EXPECT_EQ(s.online.lock()->lobby.has_value(), running) << c.what << " running " << running;
      if (c.last_notice) {
        EXPECT_EQ(s.notices().back(), *c.last_notice) << c.what;
      } else {
        EXPECT_TRUE(s.notices().empty()) << c.what;
      }
    }
  }
}

TEST(LobbyEventsLoop, FailuresBackOffAndAnAnswerResetsTheCount) {
  Scripted s;
  for (int i = 0; i < 5; ++i) s.add(Result<Json>::failure("Sign in first."));
  s.add(answer(Json::array()));
  s.add(Result<Json>::failure("the server can't be reached: refused"));
  // Only the server's 404 says the lobby is gone, not a text that reads so.
  s.add(Result<Json>::failure("That lobby doesn't exist."), 502);
  s.run();
  // The answer brought nothing: the floor before the next request, then the failures' own pace.
  ASSERT_EQ(s.sleeps.size(), 8u);
  EXPECT_EQ(std::vector(s.sleeps.begin(), s.sleeps.begin() + 5), (std::vector<std::chrono::milliseconds>{1s, 1s, 1s, 5s, 5s}));
  EXPECT_GT(s.sleeps[5], 0ms);
  EXPECT_LE(s.sleeps[5], kEmptyPollFloor);
  EXPECT_EQ(std::vector(s.sleeps.begin() + 6, s.sleeps.end()), (std::vector<std::chrono::milliseconds>{1s, 1s}));
  EXPECT_TRUE(s.notices().empty());
  EXPECT_TRUE(s.in_session());
  EXPECT_EQ(lobby_events_backoff(1000), 5s);
}

// A server that answers at once with nothing is not asked again at once;
// an answer with events is followed without a pause.
TEST(LobbyEventsLoop, AnAnswerWithNothingIsNotAskedAgainAtOnce) {
  Scripted s;
  s.add(answer(Json::array()));
  s.add(Json::object());
  s.add(answer(Json::array({Json{{"seq", 4}, {"kind", "joined"}, {"user", user(2, "Brisk")}}})));
  s.run();
  ASSERT_EQ(s.sleeps.size(), 2u);
  for (auto pause : s.sleeps) {
    EXPECT_GT(pause, 0ms);
    EXPECT_LE(pause, kEmptyPollFloor);
  }
  EXPECT_EQ(s.paths.size(), 4u);
}

TEST(LobbyEventsLoop, WantsAndFilesOfOthersOnly) {
  Scripted s;
  Json ref = {{"kind", "map"}, {"name", "Big Map"}};
  s.add(answer({event(4, "want", user(kMe, "Ardent"), dump_compact(ref)),
                             event(5, "want", user(5, "Brisk"), dump_compact(ref)),
                             event(6, "want", user(5, "Brisk"), "not json"),
                             event(7, "file", user(kMe, "Ardent"), dump_compact(ref)),
                             event(8, "file", Json{{"name", "no id"}}, dump_compact(ref))}));
  s.run();
  EXPECT_EQ(s.shares, (std::vector<Json>{ref}));
  EXPECT_EQ(s.fetches, (std::vector<Json>{ref}));
  EXPECT_TRUE(s.notices().empty());
}

// Adding a member's file job may start or join a worker thread: the state's
// lock is free meanwhile, so the page's poll of the state never waits behind
// it. A probe thread takes the lock while each job is added.
TEST(LobbyEventsLoop, FileJobsAreAddedWithTheLockReleased) {
  Scripted s;
  std::vector<platform::JoinableThread> probes;
  std::vector<bool> lock_free;
  s.on_file_job = [&] {
    auto taken = std::make_shared<std::atomic<bool>>(false);
    auto probe = platform::JoinableThread::start("lock-probe", [online = s.online, taken] {
      (void)online.lock();
      taken->store(true);
    });
    ASSERT_TRUE(probe) << probe.error();
    lock_free.push_back(testing::wait_until([&] { return taken->load(); }, 2s));
    probes.push_back(std::move(probe).value());
  };
  const std::string ref = R"({"kind":"map","name":"Big Map"})";
  s.add(answer({event(4, "want", user(5, "Brisk"), ref), event(5, "chat", user(5, "Brisk"), "hi"),
                event(6, "file", user(5, "Brisk"), ref)},
               lobby_with({kMe, 5})));
  s.run();
  for (auto& probe : probes) probe.join();  // a probe held up by the lock ends once the loop let it go
  EXPECT_EQ(lock_free, (std::vector<bool>{true, true}));
  EXPECT_EQ(s.shares.size(), 1u);
  EXPECT_EQ(s.fetches.size(), 1u);
}

TEST(LobbyEventsLoop, AnEmptyCallOffEmptiesTheNoticeText) {
  Scripted s;
  s.online.lock()->notice = "earlier reason";
  s.add(answer({event(4, "cancelled")}));
  s.run();
  EXPECT_EQ(s.online.lock()->notice, "");
  EXPECT_EQ(s.notices().back(), warn("The start was called off: "));
}

// Without an own id the membership cannot be told: the record is kept and
// the session goes on.
TEST(LobbyEventsLoop, AnUnknownOwnIdKeepsTheRecord) {
  Scripted s;
  s.job.own_id = std::nullopt;
  s.add(answer({event(4, "file", Json{{"name", "x"}}, R"({"kind":"mod","name":"m"})")}, lobby_with({5})));
  s.run();
  EXPECT_TRUE(s.in_session());
  EXPECT_EQ(s.online.lock()->lobby, lobby_with({5}));
  EXPECT_EQ(s.fetches.size(), 1u);
}

// An answer that raced a leave or a new lobby start is dropped: it neither
// ends nor changes the session that came after it.
TEST(LobbyEventsLoop, AStaleThreadLeavesTheNextSessionAlone) {
  const Result<Json> racing[] = {
      answer({event(4, "chat", user(5, "B"), "hi")}, lobby_with({kMe}), true),
      answer(Json::array(), lobby_with({5})),
      Result<Json>::failure("You aren't in that lobby."),
  };
  for (const auto& result : racing) {
    // Replaced by a new lobby start while the request was out (the new one's flag is not raised yet).
    Scripted s;
    LobbySession next;
    next.lobby_id = 8;
    StopFlag next_stop = next.stop;
    s.during_poll = [&] {
      auto state = s.online.lock();
      state->session = std::move(next);
      state->lobby = Json{{"id", 8}};
      s.during_poll = nullptr;
    };
    s.add(result);
    s.add(answer(Json::array()));
    s.run();
    EXPECT_EQ(s.paths.size(), 1u);
    auto state = s.online.lock();
    ASSERT_TRUE(state->session);
    EXPECT_EQ(state->session->lobby_id, 8u);
    EXPECT_EQ(state->lobby, (Json{{"id", 8}}));
    EXPECT_TRUE(state->chat.empty());
    EXPECT_FALSE(next_stop->load());
  }
}

TEST(LobbyEventsLoop, ARaisedFlagDropsTheAnswerUnread) {
  Scripted s;
  s.during_poll = [&] { s.job.stop->store(true); };
  s.add(answer({event(4, "chat", user(5, "B"), "hi")}, lobby_with({5}), true));
  s.run();
  EXPECT_TRUE(s.notices().empty());
  EXPECT_TRUE(s.in_session());

  Scripted before;
  before.job.stop->store(true);
  before.run();
  EXPECT_TRUE(before.paths.empty());
}

}  // namespace
}  // namespace tarn
