// update_check and update_install against the fake server, with update keys
// made in the test: what is offered, the download and its reuse, the
// progress text, the game-build swap and the launcher's installer.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "content/update_fixtures.hpp"
#include "content/updates.hpp"
#include "core/text.hpp"
#include "fakes/fake_installer/fake_installer.hpp"
#include "game/game_build.hpp"
#include "launch/running_games.hpp"
#include "platform/file_identity.hpp"
#include "platform/installer.hpp"
#include "support/build_paths.hpp"
#include "support/invoke.hpp"
#include "support/other_user.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::game_build_zip;
using testing::read_file;
using testing::UpdateProject;
using Clock = std::chrono::steady_clock;

// Gives a success a text of its own, so comparing against an expected error fails with a readable
// message instead of asking a successful result for its error.
std::string error_of(const Result<Json>& result) { return result.ok() ? "(success)" : result.error(); }

// A shell that records the request to end the application.
class RecordingShell : public ShellHandle {
 public:
  // May be called from another thread than the one in wait(), so the code and its time are stored
  // under the same lock before the waiter is woken. A waiter that sees the code can therefore read
  // the matching time as well.
  void exit_application(int code) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    // Overwritten by each request, while wait() returns the first code. The two belong together
    // only as long as the application is asked to end once.
    when_ = Clock::now();
    changed_.notify_all();
  }
  // The first exit code asked for, or nothing within TIMEOUT.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a request made before wait() was called is found
    // at once, and a spurious wake-up does not end the wait early.
    changed_.wait_for(lock, timeout, [&] { return !codes_.empty(); });
    if (codes_.empty()) return std::nullopt;
    return codes_.front();
  }
  // Meaningful only after wait() has returned a code; until a request is recorded this is the
  // clock's default time point.
  Clock::time_point when() {
    std::lock_guard lock(mutex_);
    return when_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> codes_;
  Clock::time_point when_;
};

// Every distinct progress text seen while a job runs.
class ProgressWatcher {
 public:
  // Polling starts during construction, so create the watcher before the install it observes. It
  // samples instead of being told of changes: a text replaced within the 2 ms pause can be missed,
  // and a test that needs a certain text has to hold it for longer.
  explicit ProgressWatcher(const Online& online)
      : online_(online), thread_([this] {
          while (!stop_) {
            // The text is copied out in one statement and the temporary from lock() ends with it,
            // so the shared state is not held while mutex_ is taken or during the sleep.
            std::string text = online_.lock()->progress;
            if (!text.empty()) {
              std::lock_guard lock(mutex_);
              seen_.insert(text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~ProgressWatcher() { stop(); }
  // Joins before reading, so the returned set is final. The joinable() test lets the destructor
  // run this again after an explicit stop without joining twice.
  std::set<std::string> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Kept as a reference and read from the thread, so the Online object has to outlive the watcher.
  const Online& online_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  // Declared last on purpose: members are built in declaration order, and the thread uses stop_,
  // mutex_ and seen_ from its first step. Moved further up, it could run before they exist.
  std::thread thread_;
};

TEST(UpdateProgressText, WholeMebibytesRoundedHalfToEven) {
  constexpr uint64_t kMib = 1 << 20;
  struct Case {
    uint64_t received, total;
    std::string_view text;
  };
  // Ties go to the even number: 0.5 MiB gives 0, 1.5 gives 2 and 2.5 gives 2, while one byte more
  // than 0.5 already gives 1. Both numbers are rounded the same way, so a finished 1.5 MiB
  // download reads "2 of 2 MB".
  const Case cases[] = {
      {256 * 1024, 250 * kMib, "0 of 250 MB"},
      {250 * kMib, 250 * kMib, "250 of 250 MB"},
      {kMib / 2, 3 * kMib, "0 of 3 MB"},
      {kMib / 2 + 1, 3 * kMib, "1 of 3 MB"},
      {3 * kMib / 2, 3 * kMib / 2, "2 of 2 MB"},
      {5 * kMib / 2, 5 * kMib / 2, "2 of 2 MB"},
      {0, 0, "0 of 0 MB"},
      {12 * kMib + 1, 250 * kMib, "12 of 250 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_progress_text(c.received, c.total), c.text) << c.received;
}

TEST(UpdateCheck, WithoutAServerNothingIsAsked) {
  testing::TempDir tmp;
  auto project = tmp.make_project("project");
  // The whole answer is compared: without a server it holds "configured" alone, with no "dev",
  // "launcher" or "game" beside it.
  EXPECT_EQ(check_for_updates(project).value(), (Json{{"configured", false}}));
}

TEST(UpdateCheck, WhatIsOffered) {
  const std::string launcher = "launcher installer bytes";
  const std::string game = game_build_zip("ui-36");
  struct Case {
    const char* what;
    std::string installed;  // "" for no releases/play
    bool dev;
    // A function and not a ready list, because each case builds its own UpdateProject below and
    // the entries have to be signed by that project's signer.
    std::function<Json(const fakes::UpdateSigner&)> list;
    Json expected;
  };
  const Case cases[] = {
      {"nothing published", "", false, [](const auto&) { return Json::object(); },
       Json{{"configured", true}, {"dev", false}, {"launcher", nullptr}, {"game", nullptr}}},
      {"both, nothing installed", "", false,
       [&](const auto& s) {
         return Json{{"launcher", s.entry("launcher", "0.17.0", "setup.exe", launcher, "Better.")},
                     {"game", s.entry("game", "ui-36", "play.zip", game)}};
       },
       Json{{"configured", true},
            {"dev", false},
            {"launcher", {{"have", "0.16.0"}, {"version", "0.17.0"}, {"bytes", launcher.size()}, {"notes", "Better."}}},
            {"game", {{"have", ""}, {"version", "ui-36"}, {"bytes", game.size()}, {"notes", ""}}}}},
      {"what is installed already", "ui-36", true,
       [&](const auto& s) {
         // 0.16.0 is what the launcher under test reports as its own version, as the "have" values
         // in the other cases show. An entry equal to the installed version is answered with null,
         // not with an error.
         return Json{{"launcher", s.entry("launcher", "0.16.0", "setup.exe", launcher)},
                     {"game", s.entry("game", "ui-36", "play.zip", game)}};
       },
       Json{{"configured", true}, {"dev", true}, {"launcher", nullptr}, {"game", nullptr}}},
      {"older versions are offered too", "ui-36", false,
       [&](const auto& s) {
         // An offer depends on the version being different, not on it being higher: 0.15.9 is
         // offered over 0.16.0 and ui-35 over ui-36, so a publisher can take users back to an
         // earlier version.
         return Json{{"launcher", s.entry("launcher", "0.15.9", "setup.exe", launcher)},
                     {"game", s.entry("game", "ui-35", "play.zip", game)}};
       },
       Json{{"configured", true},
            {"dev", false},
            {"launcher", {{"have", "0.16.0"}, {"version", "0.15.9"}, {"bytes", launcher.size()}, {"notes", ""}}},
            {"game", {{"have", "ui-36"}, {"version", "ui-35"}, {"bytes", game.size()}, {"notes", ""}}}}},
      {"signed by another key", "", false,
       [&](const auto&) {
         // A new signer has another key than the one the project was given. The bad entry becomes
         // null plus an error of its own and the call still succeeds, so one kind's fault does not
         // hide the other's. The game entry holds nothing but a malformed version, and that is the
         // fault reported, ahead of its lacking a signature.
         fakes::UpdateSigner other;
         return Json{{"launcher", other.entry("launcher", "0.17.0", "setup.exe", launcher)},
                     {"game", Json{{"version", "v 1"}}}};
       },
       Json{{"configured", true},
            {"dev", false},
            {"launcher", nullptr},
            {"game", nullptr},
            {"launcher_error", kUpdateBadSignature},
            {"game_error", kUpdateBadVersion}}},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    if (!c.installed.empty()) p.install_build(c.installed);
    // The presence of this script in the project's tools folder is what makes it count as a
    // development copy; its contents play no part here.
    if (c.dev) p.tmp.write("project/tools/release.ps1", "# release\n");
    fakes::publish_update_list(p.server, c.list(p.signer));
    auto answer = check_for_updates(p.project);
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, c.expected) << c.what;
    // Launcher and game are answered from one list, so a check costs a single request.
    EXPECT_EQ(p.server.request_count(), 1u) << c.what;
  }
}

TEST(UpdateCheck, ACopyWithoutAKeyRefusesEveryWellFormedEntry) {
  UpdateProject p;
  // Replaces the key that the project was set up with. The entries below carry proper signatures,
  // so the lack of a key is the one reason left to refuse them, and it is reported for each kind
  // while the check itself succeeds.
  fakes::write_update_key(p.project, "");
  fakes::publish_update_list(p.server, Json{{"launcher", p.signer.entry("launcher", "0.17.0", "setup.exe", "x")},
                                            {"game", p.signer.entry("game", "ui-36", "play.zip", "y")}});
  EXPECT_EQ(check_for_updates(p.project).value(), (Json{{"configured", true},
                                                        {"dev", false},
                                                        {"launcher", nullptr},
                                                        {"game", nullptr},
                                                        {"launcher_error", kUpdateNoKey},
                                                        {"game_error", kUpdateNoKey}}));
}

TEST(UpdateCheck, TheServersFailurePassesOn) {
  UpdateProject p;
  p.server.answer("GET", "/api/v1/updates", fakes::FakeResponse::error(503, "The server is being updated."));
  // The text of the 503 answer becomes the error unchanged, so the player reads the server's own
  // words.
  EXPECT_EQ(error_of(check_for_updates(p.project)), "The server is being updated.");
}

TEST(UpdateInstall, RefusalsBeforeAnythingIsAsked) {
  struct Case {
    const char* what;
    std::string kind;
    bool dev;
    bool online_game;
    std::string_view error;
  };
  // Where several refusals apply, the development copy wins: "Game" with an online game running
  // still gives kUpdateDevCopy. Without it the same "Game" is unknown, since kinds are compared by
  // exact letters. A running online game blocks the launcher's update as well as the game's.
  const Case cases[] = {
      {"development copy", "game", true, false, kUpdateDevCopy},
      {"development copy, launcher", "launcher", true, false, kUpdateDevCopy},
      {"development copy first", "Game", true, true, kUpdateDevCopy},
      {"kind in other letters", "Game", false, false, kNoSuchUpdate},
      {"unknown kind", "engine", false, false, kNoSuchUpdate},
      {"online game running", "game", false, true, kOnlineGameRunning},
      {"online game running, launcher", "launcher", false, true, kOnlineGameRunning},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    // A valid update is on offer in every case, so a refusal can't come from having nothing to
    // install. The zero request count below then shows that the refusal came before the server was
    // contacted.
    p.publish("game", "ui-36", "play.zip", game_build_zip("ui-36"));
    if (c.dev) p.tmp.write("project/tools/release.ps1", "# release\n");
    p.online.lock()->running = c.online_game;
    EXPECT_EQ(error_of(p.install(c.kind)), c.error) << c.what;
    EXPECT_EQ(p.server.request_count(), 0u) << c.what;
  }
}

TEST(UpdateInstall, EntriesThatAreNotInstalled) {
  struct Case {
    const char* what;
    std::function<Json(const fakes::UpdateSigner&)> list;
    std::string_view error;
  };
  const std::string game = game_build_zip("ui-36");
  const Case cases[] = {
      {"none of the kind", [&](const auto& s) { return Json{{"launcher", s.entry("launcher", "1", "s.exe", "x")}}; },
       kNoUpdateNow},
      {"signed by another key",
       [&](const auto&) { return Json{{"game", fakes::UpdateSigner().entry("game", "ui-36", "play.zip", game)}}; },
       kUpdateBadSignature},
      {"signed for another version",
       [&](const auto& s) {
         Json entry = s.entry("game", "ui-35", "play.zip", game);
         // Changed after signing: the signature was made for ui-35, so an old signed entry can't
         // be passed off as ui-36 by editing its version.
         entry["version"] = "ui-36";
         return Json{{"game", entry}};
       },
       kUpdateBadSignature},
      {"no size", [&](const auto& s) {
         Json entry = s.entry("game", "ui-36", "play.zip", game);
         // A missing size has an error of its own. The size is needed before the download, where
         // it serves as the limit on what is accepted.
         entry.erase("bytes");
         return Json{{"game", entry}};
       },
       kUpdateNoSize},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    p.install_build("ui-35");
    fakes::publish_update_list(p.server, c.list(p.signer));
    // The file itself can be fetched, so the zero requests checked below mean that the entry was
    // turned down before any download, not that the download failed.
    fakes::publish_file(p.server, "play.zip", game);
    EXPECT_EQ(error_of(p.install("game")), c.error) << c.what;
    EXPECT_EQ(p.file_requests("play.zip"), 0u) << c.what;
    EXPECT_EQ(installed_game_build(p.project), "ui-35") << c.what;
  }
}

TEST(UpdateInstall, TheGameBuildIsSwappedAndASecondInstallReusesTheDownload) {
  UpdateProject p;
  p.install_build("ui-35");
  const std::string archive = game_build_zip("ui-36");
  p.publish("game", "ui-36", "play_36.zip", archive);

  auto first = p.install("game");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (Json{{"said", "The game is now ui-36."}, {"version", "ui-36"}}));
  EXPECT_EQ(installed_game_build(p.project), "ui-36");
  // The swap keeps the replaced build in play-previous instead of deleting it.
  EXPECT_EQ(build_of_folder(p.project / "releases/play-previous"), "ui-35");
  EXPECT_EQ(read_file(p.downloads() / "play_36.zip"), archive);
  EXPECT_EQ(p.file_requests("play_36.zip"), 1u);
  EXPECT_EQ(p.online.lock()->progress, "");

  // Started after the first install has cleared its text, so whatever it sees belongs to the
  // second one. An empty result shows that reusing the file on disk reports no download progress.
  ProgressWatcher watcher(p.online);
  auto second = p.install("game");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(watcher.stop().empty());
  EXPECT_EQ(p.file_requests("play_36.zip"), 1u);
  // The second install swaps again although the version is the same, so ui-36 now stands in both
  // places and ui-35 is gone from play-previous.
  EXPECT_EQ(build_of_folder(p.project / "releases/play-previous"), "ui-36");
}

TEST(UpdateInstall, ABadArchiveLeavesTheBuildInUse) {
  struct Case {
    const char* what;
    std::string archive;
    std::string error_start;
  };
  // Both archives pass the signature and hash checks, because the entry is signed for exactly
  // these bytes. What stops them comes later: the build inside is ui-37 instead of ui-36, or the
  // unpacking fails.
  const Case cases[] = {
      {"another version inside", game_build_zip("ui-37"), std::string(kNotWholeBuild)},
      {"not a zip", "this is not an archive", "The update could not be unpacked: "},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    p.install_build("ui-35");
    p.publish("game", "ui-36", "play_36.zip", c.archive);
    auto result = p.install("game");
    ASSERT_FALSE(result.ok()) << c.what;
    // Only the start is compared, because the rest of the unpacking error depends on the
    // unpacker's own wording.
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.what << ": " << result.error();
    EXPECT_EQ(installed_game_build(p.project), "ui-35") << c.what;
    // Neither the folder for the new build nor a play-previous may remain: the failure comes
    // before the swap, and the half-made folder is cleared away.
    EXPECT_FALSE(fs::exists(p.project / "releases/play.new")) << c.what;
    EXPECT_FALSE(fs::exists(p.project / "releases/play-previous")) << c.what;
    // The verified download stays for the next attempt.
    EXPECT_EQ(read_file(p.downloads() / "play_36.zip"), c.archive) << c.what;
  }
}

TEST(UpdateInstall, ADownloadThatDiffersFromWhatWasSignedIsDeleted) {
  const std::string archive = game_build_zip("ui-36");
  // Changes one bit and keeps the length, so only the hash can tell the served bytes from the
  // signed ones.
  auto flipped_last_byte = [](std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    return bytes;
  };
  struct Case {
    const char* what;
    std::optional<std::string> already_there;
    std::string served;
    int64_t published_size_delta;
    bool installs;
    size_t file_requests;
  };
  // A file already in downloads is reused only if its hash fits. Stale bytes lead to one request
  // and a good install. The right archive with a size signed one byte too large leads to no
  // request, yet is still refused and deleted, so the size is checked for reused files too.
  const Case cases[] = {
      {"a stale file is downloaded again over", "stale bytes", archive, 0, true, 1},
      {"the server serves other bytes", std::nullopt, flipped_last_byte(archive), 0, false, 1},
      {"the published size is wrong", std::nullopt, archive, 1, false, 1},
      {"a reused file of the wrong published size", archive, archive, 1, false, 0},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    p.install_build("ui-35");
    // Hash and size are given separately here, so the entry can be properly signed and still state
    // a size that does not fit the archive. With a delta of 1 the server delivers one byte fewer
    // than was signed for.
    Json entry = p.signer.entry_for("game", "ui-36", "play_36.zip", fakes::sha256_hex(archive),
                                    archive.size() + c.published_size_delta);
    fakes::publish_update_list(p.server, Json{{"game", entry}});
    fakes::publish_file(p.server, "play_36.zip", c.served);
    if (c.already_there) p.tmp.write("project/launcher/downloads/play_36.zip", *c.already_there);
    auto result = p.install("game");
    EXPECT_EQ(p.file_requests("play_36.zip"), c.file_requests) << c.what;
    if (c.installs) {
      EXPECT_TRUE(result.ok()) << c.what << ": " << error_of(result);
      EXPECT_EQ(installed_game_build(p.project), "ui-36") << c.what;
    } else {
      EXPECT_EQ(error_of(result), kUpdateMismatch) << c.what;
      EXPECT_FALSE(fs::exists(p.downloads() / "play_36.zip")) << c.what;
      EXPECT_EQ(installed_game_build(p.project), "ui-35") << c.what;
    }
    EXPECT_EQ(p.online.lock()->progress, "") << c.what;
  }
}

// The signed size is known before the download starts: a server that sends
// more is cut off at it, announced or not, and nothing stays in downloads.
TEST(UpdateInstall, ADownloadIsCappedAtItsSignedSize) {
  const std::string archive = game_build_zip("ui-36");
  // Far more than the 4096 bytes signed for in its case, so a client that read to the end before
  // checking would show up in the time limit below.
  auto endless = fakes::FakeResponse::zero_bomb(uint64_t{1} << 30, false);  // 1 GiB to the close
  auto announced = fakes::FakeResponse::bytes(archive + "x");                 // one byte over, announced
  // Without an announced length the surplus byte can be noticed only by counting while the body
  // arrives, so this takes another path than the announced case.
  auto streamed = fakes::FakeResponse::bytes(archive + "x");                  // the same without a length
  streamed.unsized = true;
  struct Case {
    const char* what;
    uint64_t signed_bytes;
    fakes::FakeResponse served;
  } cases[] = {
      {"an endless body against 4 KiB", 4096, endless},
      {"one byte over, announced", archive.size(), announced},
      {"one byte over, streamed", archive.size(), streamed},
  };
  for (const auto& c : cases) {
    UpdateProject p;
    p.install_build("ui-35");
    // The hash is that of the real archive even where the size is 4096. The expected error names
    // the size limit and not a mismatch, which shows that the limit acts before the hash is
    // compared.
    Json entry = p.signer.entry_for("game", "ui-36", "play_36.zip", fakes::sha256_hex(archive), c.signed_bytes);
    fakes::publish_update_list(p.server, Json{{"game", entry}});
    p.server.answer("GET", "/files/play_36.zip", c.served);
    auto started = Clock::now();
    auto result = p.install("game");
    EXPECT_EQ(error_of(result), "the server's file is larger than " + size_text(c.signed_bytes) +
                                    ", the size its update was signed for; nothing was kept")
        << c.what;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << c.what;
    // The .part file holds the body while it arrives. Both names are checked, so neither an
    // unfinished nor a finished file is left behind.
    EXPECT_FALSE(fs::exists(p.downloads() / "play_36.part")) << c.what;
    EXPECT_FALSE(fs::exists(p.downloads() / "play_36.zip")) << c.what;
    EXPECT_EQ(installed_game_build(p.project), "ui-35") << c.what;
  }
}

TEST(UpdateInstall, TheProgressTextIsShownAndClearedWhateverTheEnd) {
  constexpr size_t kMib = 1 << 20;
  struct Case {
    const char* what;
    bool download_fails;
  };
  const Case cases[] = {{"installed", false}, {"the download fails", true}};
  for (const auto& c : cases) {
    UpdateProject p;
    const std::string archive = game_build_zip("ui-36", 3 * kMib);
    fakes::FakeResponse slow;
    // The server pauses after about 1.1 MiB, which is rounded to "1 of 3 MB". The 300 ms pause
    // spans many of the watcher's 2 ms polls, so the text is seen reliably and not by luck.
    slow.stall_after = kMib + 100 * 1024;
    slow.stall = std::chrono::milliseconds(300);
    p.publish("game", "ui-36", "play_36.zip", archive, slow);
    // A folder where the download goes: the whole body arrives, then it can't be put in place.
    if (c.download_fails) p.tmp.write("project/launcher/downloads/play_36.zip/keep.txt", "x");

    ProgressWatcher watcher(p.online);
    auto result = p.install("game");
    auto seen = watcher.stop();
    EXPECT_EQ(result.ok(), !c.download_fails) << c.what << ": " << error_of(result);
    EXPECT_TRUE(seen.count("1 of 3 MB")) << c.what;
    EXPECT_EQ(p.online.lock()->progress, "") << c.what;
  }
}

TEST(UpdateInstall, TheLauncherStartsItsInstallerAndEnds) {
  UpdateProject p;
  p.publish("launcher", "0.17.0", "launcher-setup.exe", testing::fake_installer_bytes());
  RecordingShell shell;
  auto result = p.install("launcher", &shell);
  // Taken once the answer is back, because the delay that matters is the one between the answer
  // and the end: the page needs that time to show the message before its window closes.
  auto answered = Clock::now();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (Json{{"said", "Installing launcher 0.17.0: this window closes and the new one opens."},
                           {"version", "0.17.0"}}));

  auto record = testing::wait_for_fake_installer(p.downloads() / "launcher-setup.exe");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["args"], (Json{"/P", "/R"}));
  // The installer sees the path in downloads as its program name, whatever file it was really
  // started from.
  EXPECT_EQ((*record)["program"], (p.downloads() / "launcher-setup.exe").string());

  ASSERT_EQ(shell.wait(std::chrono::seconds(10)), 0);
  // A little under the launcher's 1.5 s, since the delay may begin shortly before install()
  // returns and this clock is read.
  EXPECT_GE(shell.when() - answered, std::chrono::milliseconds(1400));
}

TEST(UpdateInstall, AnInstallerThatCannotStartKeepsTheLauncherOpen) {
  UpdateProject p;
  // These bytes are signed as they are, so they pass the check and the failure comes from the
  // system refusing to execute them. Error 8 is ENOEXEC on Linux.
  p.publish("launcher", "0.17.0", "launcher-setup.exe", "not a program at all");
  RecordingShell shell;
  EXPECT_EQ(error_of(p.install("launcher", &shell)),
            "The installer could not be started: Exec format error (os error 8)");
  // Waits longer than the 1.5 s delay of a successful install; a shorter wait would pass even if
  // the end had been scheduled by mistake.
  EXPECT_EQ(shell.wait(std::chrono::milliseconds(2000)), std::nullopt);
}

// The signed entry of a launcher update whose installer is BYTES.
UpdateEntry launcher_entry_of(const std::string& bytes) {
  UpdateEntry entry;
  entry.kind = "launcher";
  entry.version = "0.17.0";
  entry.file = "setup.exe";
  // Hash and size come from the same bytes, so an entry made here is consistent. The tests create
  // a mismatch by changing the file on disk instead.
  entry.sha256 = fakes::sha256_hex(bytes);
  entry.bytes = bytes.size();
  return entry;
}

TEST(UpdateInstall, TheInstallerIsCheckedAgainRightBeforeItStarts) {
  testing::TempDir tmp;
  const std::string bytes = "installer bytes";
  const UpdateEntry entry = launcher_entry_of(bytes);
  struct Case {
    const char* what;
    std::string on_disk;
    bool starts;
  };
  // "installer bytez" has the same length as the original, so only the hash can catch it; the
  // grown file differs in size as well.
  const Case cases[] = {
      {"unchanged", bytes, true},
      {"changed after the download", "installer bytez", false},
      {"grown after the download", bytes + "!", false},
  };
  for (const auto& c : cases) {
    auto file = tmp.write("setup.exe", c.on_disk);
    std::vector<std::vector<std::string>> started;
    // The start itself is passed in as a function, so this test can record the arguments without
    // running anything. An empty optional stands for a start without an error.
    auto status = start_verified_installer(
        file, entry, [&](const platform::SealedProgram&, const fs::path&, const std::vector<std::string>& args) {
          started.push_back(args);
          return std::optional<std::string>();
        });
    if (c.starts) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << status.error();
      EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"/P", "/R"}})) << c.what;
    } else {
      EXPECT_EQ(status.error(), kUpdateMismatch) << c.what;
      EXPECT_TRUE(started.empty()) << c.what;
      // A file that fails this last check is deleted, so the next attempt has to download it again
      // instead of meeting the same bad file.
      EXPECT_FALSE(fs::exists(file)) << c.what;
    }
  }
}

// What was checked is what starts: the player (or a program of theirs) may
// change the downloaded file at any moment, here right between the check and
// the start. The checked installer runs, never what took its place.
TEST(UpdateInstall, AnInstallerChangedAfterItsCheckIsNotWhatStarts) {
  const std::string checked = testing::fake_installer_bytes();
  // Run by its name, the stand-in would write its own record where the
  // checked installer writes its.
  const std::string stand_in = "#!/bin/sh\necho '{\"replaced\": true}' > \"$0.args.json\"\n";
  struct Case {
    const char* what;
    void (*change)(const fs::path& file, const std::string& bytes);
  };
  // The two changes differ in what they touch. The rename puts a new file under the name and
  // leaves the old one intact for whoever holds it open; the overwrite alters the very file that
  // was checked. Holding the file open would survive the first but not the second, so the program
  // has to be a copy that the path no longer reaches.
  const Case cases[] = {
      {"another file renamed over it",
       [](const fs::path& file, const std::string& bytes) {
         const fs::path other = file.string() + ".other";
         std::ofstream(other, std::ios::binary) << bytes;
         fs::permissions(other, fs::perms(0755));
         fs::rename(other, file);
       }},
      {"written over in place",
       [](const fs::path& file, const std::string& bytes) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         fs::permissions(file, fs::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path file = tmp.write("setup.exe", checked);
    const UpdateEntry entry = launcher_entry_of(checked);
    auto status = start_verified_installer(
        file, entry,
        [&](const platform::SealedProgram& program, const fs::path& shown_as, const std::vector<std::string>& args) {
          // The callback runs after the check has passed, so the change falls exactly between
          // check and start.
          c.change(file, stand_in);
          return platform::start_installer(program, shown_as, args);
        });
    ASSERT_TRUE(status.ok()) << status.error();
    auto record = testing::wait_for_fake_installer(file);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->contains("replaced"));
    EXPECT_EQ((*record)["args"], (Json{"/P", "/R"}));
    EXPECT_EQ((*record)["program"], file.string());
  }
}

// Through the command runner, as the page calls them.
TEST(UpdateCommands, WithoutAProjectFolderTheCallIsRejected) {
  for (const char* args : {"", R"({"kind": "game"})", R"({"kind": "launcher"})"}) {
    // An empty string stands for the call without arguments, which is update_check; the other two
    // are update_install with their kind.
    const std::string name = *args == '\0' ? "update_check" : "update_install";
    std::vector<std::string> call = {name};
    if (*args != '\0') call.push_back(args);
    auto run = testing::run_invoke(call, {{"TARN_PROJECT", "/nonexistent-tarn-project"}});
    EXPECT_EQ(run.exit_code, 2) << name << ": " << run.out;
    EXPECT_EQ(run.err, "The project folder was not found (set TARN_PROJECT to it).\n") << name << " " << args;
  }
}

TEST(UpdateCommands, CheckOffersSignedUpdatesThroughTheRunner) {
  UpdateProject p;
  const std::string game = game_build_zip("ui-36");
  fakes::publish_update_list(p.server, Json{{"launcher", p.signer.entry("launcher", "0.17.0", "setup.exe", "x")},
                                            {"game", p.signer.entry("game", "ui-36", "play.zip", game)}});
  auto run = testing::run_invoke({"update_check"}, {{"TARN_PROJECT", p.project.string()}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The runner puts "ok" beside the members of the command's own answer instead of nesting that
  // answer. The launcher's size is 1 because its published file is the single byte "x".
  EXPECT_EQ(Json::parse(run.out),
            (Json{{"ok", true},
                  {"configured", true},
                  {"dev", false},
                  {"launcher", {{"have", "0.16.0"}, {"version", "0.17.0"}, {"bytes", 1}, {"notes", ""}}},
                  {"game", {{"have", ""}, {"version", "ui-36"}, {"bytes", game.size()}, {"notes", ""}}}}));

  // The key may come from the environment instead, over online.json's.
  run = testing::run_invoke({"update_check"}, {{"TARN_PROJECT", p.project.string()},
                                               {"TARN_UPDATE_KEY", fakes::UpdateSigner().public_hex()}});
  auto answer = Json::parse(run.out);
  // The environment holds the public key of a fresh signer, so entries that were accepted a moment
  // ago now fail. That could not happen if the key in online.json were still in use.
  EXPECT_EQ(answer["launcher_error"], kUpdateBadSignature);
  EXPECT_EQ(answer["game_error"], kUpdateBadSignature);
}

TEST(UpdateCommands, ALauncherInstallEndsTheRunnerAfterItsInstallerStarts) {
  UpdateProject p;
  p.publish("launcher", "0.17.0", "launcher-setup.exe", testing::fake_installer_bytes());
  // The runner reads commands until its input ends; the input here outlasts
  // the launcher's 1.5 s, so only the launcher's own ending stops it.
  const std::string script =
      "start=$(date +%s%N); "
      "(echo 'update_install {\"kind\":\"launcher\"}'; for i in $(seq 300); do sleep 0.1; echo; done) | \"$0\" --lines; "
      "status=$?; echo \"exit=$status ms=$(( ($(date +%s%N) - start) / 1000000 ))\"";
  platform::RunOptions options;
  options.extra_env = {{"TARN_PROJECT", p.project.string()}};
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_quiet("sh", {"-c", script, std::string(testing::bin_dir) + "/tarn-invoke"}, options);
  ASSERT_TRUE(run.started) << run.start_error;
  auto lines = run.out;
  EXPECT_NE(lines.find("\"said\":\"Installing launcher 0.17.0: this window closes and the new one opens.\""),
            std::string::npos)
      << lines;
  auto exit_at = lines.find("exit=");
  ASSERT_NE(exit_at, std::string::npos) << lines;
  // The space is part of the comparison, so the whole exit code has to be 0 and not merely begin
  // with that digit.
  EXPECT_EQ(lines.substr(exit_at, 7), "exit=0 ") << lines;
  int ms = std::stoi(lines.substr(lines.find("ms=") + 3));
  EXPECT_GE(ms, 1500) << lines;
  // Clearly below the 30 s for which the input stays open, so a runner that had ended only because
  // its input ran out would fail here.
  EXPECT_LT(ms, 25000) << lines;

  auto record = testing::wait_for_fake_installer(p.downloads() / "launcher-setup.exe");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["args"], (Json{"/P", "/R"}));
}

// Run as root over a project of the player's, the command runner starts
// again as the player before any command, so the installer it starts is the
// player's: user, group and groups, real and effective.
TEST(UpdateCommands, ALauncherInstallOverThePlayersProjectRunsTheInstallerAsThePlayer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, over another user's project";
  UpdateProject p;
  p.publish("launcher", "0.17.0", "launcher-setup.exe", testing::fake_installer_bytes());
  // Done after publishing, so that the files root has just written in the folder change hands too.
  testing::hand_to_nobody(p.tmp.path());
  auto run = testing::run_invoke({"update_install", R"({"kind":"launcher"})"}, {{"TARN_PROJECT", p.project.string()}});
  EXPECT_NE(run.out.find("Installing launcher 0.17.0"), std::string::npos) << run.out << run.err;

  auto record = testing::wait_for_fake_installer(p.downloads() / "launcher-setup.exe");
  ASSERT_TRUE(record);
  const platform::FileIdentity player = platform::user_identity(testing::kNobody, testing::kNoGroup);
  // The effective ids are compared as well as the real ones: a process that had changed only one
  // of the two would still hold some of root's identity.
  for (const char* id : {"uid", "euid"}) EXPECT_EQ((*record)[id], player.uid) << id;
  for (const char* id : {"gid", "egid"}) EXPECT_EQ((*record)[id], player.gid) << id;
  std::vector<uint32_t> groups = (*record)["groups"].get<std::vector<uint32_t>>();
  std::vector<uint32_t> expected = player.groups;
  // The order in which a process's groups are listed carries no meaning, so both lists are sorted
  // before they are compared.
  std::sort(groups.begin(), groups.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(groups, expected);
}

}  // namespace
}  // namespace tarn
