// replay_setup on files of this computer, and online_replay_get against the
// fake server's replay vault.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/files.hpp"
#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "fakes/fake_raw_server.hpp"
#include "fakes/fake_replay_vault.hpp"
#include "fakes/fake_server.hpp"
#include "replay/commands.hpp"
#include "replay_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/replay_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_command;
using testing::failure;
using testing::LuaValue;
using testing::replay_engine;
using testing::ReplayProject;
using testing::ReplayWriter;

// Drives two commands from outside and compares their JSON answers in full. The ReplaySetup tests
// write files into a temporary folder and ask replay_setup for each by its path, with no project
// folder at all. The VaultDownload tests need an engine manifest, a server address and an account
// on disk before online_replay_get can reach a server, and then check both the answer and what the
// replay folder holds. Both halves share small_replay, so a downloaded file can be handed straight
// to replay_setup.
constexpr std::string_view kNoProject = "The project folder was not found (set TARN_PROJECT to it).";

// The sentence both Watch and Rehost refuse a file with, the reader's clause after its colon.
Json not_a_replay(const std::string& clause) { return failure("That file isn't a replay you can open: " + clause + "."); }

// One army and a single tick record of 1200 are enough for a readable set-up. The tests rely on
// the numbers: 1200 beats at 600 a minute give the 2.0 minutes expected below, and Ann is player
// 0.
std::string small_replay() {
  ReplayWriter replay;
  replay.armies = {{testing::army_table("Ann", 1, 1, 1, 3, true)}};
  replay.body = {testing::ReplayRecord::tick(1200)};
  return replay.bytes();
}

TEST(ReplaySetup, AnswersTheSetUpOrWhyNot) {
  testing::TempDir tmp;
  std::string good = small_replay();
  struct Case {
    std::string name;  // written under this name unless it is "missing"
    std::string bytes;
    Json expected;
  };
  std::string missing = (tmp / "missing.VLDMReplay").string();
  // A null expectation marks a file that must open; anything else is the exact refusal. Only the
  // last extension counts and its letter case doesn't matter, so twice.VLDMReplay.zip is refused,
  // and so is .VLDMReplay, whose leading dot makes the whole name a stem. The lengths given to
  // std::string keep zero bytes that a plain literal would end at.
  std::vector<Case> cases = {
      {"lower.vldmreplay", good, nullptr},
      {"upper.VLDMREPLAY", good, nullptr},
      {"twice.VLDMReplay.zip", good, failure("That isn't a replay file.")},
      {"nodot", good, failure("That isn't a replay file.")},
      {".VLDMReplay", good, failure("That isn't a replay file.")},
      {"other.VLDMReplay", std::string("Kestrel\0", 8), not_a_replay("not a Durnmarch replay")},
      {"nonul.VLDMReplay", "Velmora", not_a_replay("no end to the text at byte 0")},
      {"cut.VLDMReplay", good.substr(0, 78), not_a_replay("the replay ends at byte 78 (truncated)")},  // inside the mods section
      {"empty.VLDMReplay", "", not_a_replay("no end to the text at byte 0")},
      {"random.VLDMReplay", std::string("\x93\x1f\xd0\x00\x7b\xee", 6), not_a_replay("not a Durnmarch replay")},
  };
  for (const Case& c : cases) {
    fs::path file = tmp.write(c.name, c.bytes);
    Json answer = call_command(commands::replay_setup, std::nullopt, {{"file", file.string()}});
    if (c.expected.is_null()) {
      EXPECT_EQ(answer["ok"], true) << c.name << answer;
      EXPECT_EQ(answer["beats"], 1200) << c.name;
      EXPECT_EQ(answer["minutes"], 2.0) << c.name;
      EXPECT_EQ(answer["players"][0]["name"], "Ann") << c.name;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
    }
  }
  // A path that can't be opened or read answers with the path and the system's own error, not with
  // the not-a-replay sentence, so the two kinds of refusal stay distinct.
  EXPECT_EQ(call_command(commands::replay_setup, std::nullopt, {{"file", missing}}),
            failure(missing + ": No such file or directory (os error 2)"));
  fs::create_directories(tmp / "folder.VLDMReplay");
  std::string folder = (tmp / "folder.VLDMReplay").string();
  EXPECT_EQ(call_command(commands::replay_setup, std::nullopt, {{"file", folder}}),
            failure(folder + ": Is a directory (os error 21)"));
}

// A replay whose name is not UTF-8 is named by its bytes as the list gives
// them; its text alone names no file.
TEST(ReplaySetup, ReadsTheFileItsBytesName) {
  testing::TempDir tmp;
  // 0xFF and 0xFE never occur in UTF-8, so path_text can't carry this name; the replacement
  // characters it puts in their place spell a different path. That is why the second call, given
  // only the text, ends in error 2.
  fs::path file = tmp.write("Ann\xFF\xFE.VLDMReplay", small_replay());
  Json by_bytes = call_command(commands::replay_setup, std::nullopt,
                               {{"file", path_text(file)}, {"file_bytes", path_bytes_text(file)}});
  EXPECT_EQ(by_bytes["ok"], true) << by_bytes;
  EXPECT_EQ(by_bytes["players"][0]["name"], "Ann");
  EXPECT_EQ(call_command(commands::replay_setup, std::nullopt, {{"file", path_text(file)}}),
            failure(path_text(file) + ": No such file or directory (os error 2)"));
}

// What stands under a replay's name may be no replay at all: the read neither
// waits for a writer nor takes in more than a replay's cap.
TEST(ReplaySetup, ReadsNothingButARegularFileOfAReplaysSize) {
  testing::TempDir tmp;
  fs::path zero = tmp / "zero.VLDMReplay";
  // /dev/zero never reaches an end of file, and its reported size says nothing of that, so the
  // check must look at the file type behind the link rather than at the size alone.
  fs::create_symlink("/dev/zero", zero);
  fs::path huge = tmp / "huge.VLDMReplay";
  {
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);  // sparse: costs no disk
    ASSERT_GE(fd, 0);
    // ftruncate stretches the file to one byte over the cap, the smallest size that must be
    // refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(read_cap::kReplay + 1)), 0);
    ::close(fd);
  }
  fs::path fifo = tmp / "fifo.VLDMReplay";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  struct Case {
    fs::path file;
    std::string why;
  } cases[] = {
      {fifo, "it is not a regular file"},
      {zero, "it is not a regular file"},
      {huge, "it is larger than 1 GiB"},
  };
  for (const Case& c : cases) {
    // The command runs on its own thread so that a blocked open can be noticed. A future from
    // std::async waits in its destructor, so the thread has to finish before the loop goes on,
    // which also keeps the captured reference to c valid.
    auto answer = std::async(std::launch::async, [&] {
      return call_command(commands::replay_setup, std::nullopt, {{"file", c.file.string()}});
    });
    if (answer.wait_for(10s) != std::future_status::ready) {
      // A read stuck on the FIFO: a writer that comes and goes lets it end.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open fails when no reader has the FIFO open, so there may be nothing
      // to close. When it succeeds, closing the only writer gives the reader its end of file and
      // lets get() below return.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.file << " held the command";
    }
    EXPECT_EQ(answer.get(), failure(c.file.string() + ": " + c.why)) << c.file;
  }
}

// Nothing on disk points at the fake server until online_ready runs, so a test may write a
// different address or account instead, or call online_ready first and then overwrite one of its
// files. The vault is made with the same token that online_ready puts into the account.
class VaultDownload : public ::testing::Test {
 protected:
  VaultDownload() : vault_(server_, "tok-ann") {}

  void online_ready() {
    p_.add_engine("a.json", replay_engine("alpha", true));
    fakes::point_project_at(p_.project(), server_);
    fakes::write_account(p_.project(), "Ann", "tok-ann");
  }
  Json get(int64_t id, std::string engine = "alpha") {
    return call_command(commands::online_replay_get, p_.project(), {{"id", id}, {"engine", engine}});
  }
  // Must match the dir that replay_engine writes into its manifest; for alpha that is
  // replays-alpha inside the project.
  fs::path replays_of(std::string id) const { return p_.project() / ("replays-" + id); }

  ReplayProject p_;
  // Stays above vault_: members are built in the order of their declaration, and vault_ is built
  // from server_.
  fakes::FakeServer server_{fakes::FakeServer::Https};
  fakes::FakeReplayVault vault_;
};

TEST_F(VaultDownload, WritesTheReplayIntoTheOnlineEnginesFolder) {
  online_ready();
  std::string bytes = small_replay();
  vault_.put(42, bytes);
  vault_.put(-7, "negative");
  Json answer = get(42);
  fs::path file = replays_of("alpha") / "vault-42.VLDMReplay";
  EXPECT_EQ(answer, (Json{{"ok", true}, {"file", file.string()}, {"engine", "alpha"}}));
  EXPECT_EQ(testing::read_file(file), bytes);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/api/v1/replays/42/file");
  EXPECT_EQ(server_.requests()[0].bearer(), "tok-ann");
  // The page can then read its set-up.
  EXPECT_EQ(call_command(commands::replay_setup, std::nullopt, {{"file", file.string()}})["beats"], 1200);

  // The id goes into the name as a signed number, so -7 gives vault--7 with two hyphens. The
  // content stored under it is no replay: the download keeps the bytes without parsing them.
  EXPECT_EQ(get(-7)["file"], (replays_of("alpha") / "vault--7.VLDMReplay").string());
  // A second download of one id writes the file again.
  vault_.put(42, "again");
  EXPECT_EQ(get(42)["ok"], true);
  EXPECT_EQ(testing::read_file(file), "again");
}

TEST_F(VaultDownload, AReplayLargerThanTheReadersTakeIsRefusedAndNotKept) {
  online_ready();
  // A server that announces 2 GiB (and would then send without end).
  fakes::FakeRawServer huge([](const std::string&) {
    // 2147483648 is 2 x 1024 x 1024 x 1024, twice the cap, but only 4096 bytes of body come along.
    // The refusal therefore has to rest on the announced length.
    return fakes::RawReply{fakes::raw_head("200 OK", {"Content-Length: 2147483648"}) + std::string(4096, '\0'),
                           std::chrono::seconds(5)};
  });
  // Replaces the address that online_ready wrote, so it has to come after that call; the engine
  // and the account stay in place.
  fakes::write_online_config(p_.project(), huge.url(), "");
  EXPECT_EQ(get(9), failure("the server's file is larger than 1 GiB, more than this launcher takes for it; nothing was "
                            "kept"));
  EXPECT_FALSE(fs::exists(replays_of("alpha") / "vault-9.part"));
  EXPECT_FALSE(fs::exists(replays_of("alpha") / "vault-9.VLDMReplay"));
}

TEST_F(VaultDownload, PassesOverAWantedEngineThatCannotPlayOnline) {
  online_ready();
  // Its manifest has no launch.online entry, and its file name sorts before a.json. Neither being
  // asked for by id nor coming first may win over the ability to play online.
  p_.add_engine("0.json", replay_engine("offline"));
  vault_.put(1, "x");
  Json answer = get(1, "offline");
  EXPECT_EQ(answer["engine"], "alpha");
  EXPECT_EQ(answer["file"], (replays_of("alpha") / "vault-1.VLDMReplay").string());
}

TEST_F(VaultDownload, AnswersEachFailureInItsOrder) {
  // The case without server and account lacks both at once, which pins down that the server's
  // message comes before the account's. The others break a single thing, so the message can only
  // come from that.
  struct Case {
    std::string what;
    Json engine;   // the one engine manifest
    bool serve;    // online.json names the server
    bool sign_in;  // account.json holds a sign-in
    Json expected;
  };
  Json no_replays = replay_engine("alpha", true);
  no_replays.erase("replays");
  Json bad_dir = replay_engine("alpha", true);
  // No game folder is found for this project, so {game_dir} has no value and the answer asks for
  // one, unlike the three folders below, which count as keeping no replays.
  bad_dir["replays"]["dir"] = "{game_dir}/replays";
  Json online = replay_engine("alpha", true);
  // Folders that name no place for replays: the download would land in the
  // folder the launcher happens to run in.
  Json no_dir = replay_engine("alpha", true);
  no_dir["replays"].erase("dir");
  Json empty_dir = replay_engine("alpha", true);
  empty_dir["replays"]["dir"] = "";
  Json relative_dir = replay_engine("alpha", true);
  relative_dir["replays"]["dir"] = "replays";
  std::vector<Case> cases = {
      {"no engine plays online", replay_engine("alpha"), true, true,
       failure("No installed engine can play online games.")},
      {"the engine keeps no replays, though all else is fine", no_replays, true, true,
       failure("That engine keeps no replays.")},
      {"no folder", no_dir, true, true, failure("That engine keeps no replays.")},
      {"an empty folder", empty_dir, true, true, failure("That engine keeps no replays.")},
      {"a relative folder", relative_dir, true, true, failure("That engine keeps no replays.")},
      {"the folder cannot be expanded", bad_dir, true, true,
       failure("Durnmarch was not found: set your own folder on the Settings page.")},
      {"no server, no account: the server's message first", online, false, false,
       failure("Online play isn't set up in this copy yet: it has no server's address.")},
      {"no account", online, true, false, failure("Sign in first.")},
      {"no such replay", online, true, true, failure("the server has no such file (404)")},
  };
  for (const Case& c : cases) {
    // A new project for each case: an online.json or account.json left by an earlier one would
    // hide the very lack being tested.
    ReplayProject p;
    fakes::FakeServer server(fakes::FakeServer::Https);
    p.add_engine("a.json", c.engine);
    if (c.serve) fakes::point_project_at(p.project(), server);
    if (c.sign_in) fakes::write_account(p.project(), "Ann", "tok-ann");
    // No vault is attached to this server, so the one case that gets as far as a request meets a
    // 404.
    EXPECT_EQ(call_command(commands::online_replay_get, p.project(), {{"id", 5}, {"engine", "alpha"}}), c.expected)
        << c.what;
    EXPECT_FALSE(fs::exists(p.project() / "replays-alpha" / "vault-5.VLDMReplay")) << c.what;
  }
  // Without a project the command is rejected outright instead of giving a failure answer.
  EXPECT_EQ(call_command(commands::online_replay_get, std::nullopt, {{"id", 5}, {"engine", "alpha"}}),
            testing::rejected(kNoProject));
}

TEST_F(VaultDownload, LeavesNothingUnderTheFinalNameWhenTheDownloadBreaksOff) {
  // A body that stops short of its announced length, then the connection closes.
  fakes::FakeRawServer raw([](const std::string&) {
    // Ten bytes arrive where 100 are promised. Both numbers reappear in the answer, and the early
    // close must not pass for the end of the file.
    return fakes::RawReply{fakes::raw_head("200 OK", {"Content-Length: 100", "Content-Type: application/octet-stream"}) +
                           std::string(10, 'x')};
  });
  p_.add_engine("a.json", replay_engine("alpha", true));
  fakes::write_online_config(p_.project(), raw.url(), "");
  fakes::write_account(p_.project(), "Ann", "tok-ann");
  EXPECT_EQ(get(9), failure("the download broke off (10 of 100 bytes)"));
  EXPECT_FALSE(fs::exists(replays_of("alpha") / "vault-9.VLDMReplay"));
  EXPECT_FALSE(fs::exists(replays_of("alpha") / "vault-9.part"));
}

TEST_F(VaultDownload, FetchesOfOneReplayTakeTurns) {
  online_ready();
  std::string bytes(300'000, 'r');
  vault_.put(3, bytes);
  // The first request is held until released: a second fetch of the same
  // replay must not reach the server (and its temporary file) meanwhile.
  std::atomic<int> seen{0};
  server_.on_match("GET", "/api/v1/replays/3/file", [&](const fakes::FakeRequest&) {
    // seen++ yields the old value, so only the first request is held and the second runs straight
    // through.
    if (seen++ == 0) server_.hold(10s);
    return fakes::FakeResponse::bytes(bytes);
  });
  Json first, second;
  std::thread a([&] { first = get(3); });
  // The first fetch must already sit in the server before the second starts; otherwise the wait
  // for a second request could run out merely because both were slow to begin.
  ASSERT_TRUE(server_.wait_for_holds(1, 10s));
  std::thread b([&] { second = get(3); });
  // Success here is the wait running out: half a second passes with the count still at one.
  EXPECT_FALSE(server_.wait_for_requests(2, 500ms));
  server_.release();
  a.join();
  b.join();
  EXPECT_EQ(first["ok"], true) << first;
  EXPECT_EQ(second["ok"], true) << second;
  // The second fetch downloads again once its turn comes, instead of sharing the first one's
  // result.
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(testing::read_file(replays_of("alpha") / "vault-3.VLDMReplay"), bytes);
}

}  // namespace
}  // namespace tarn
