// The live replay upload against the fake server's live store, the search for
// the battle's replay and the tick count of a replay file.
#include "lobby/live_upload.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/fake_live_store.hpp"
#include "fakes/fake_server.hpp"
#include "platform/clock.hpp"
#include "support/replay_writer.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using fakes::FakeLiveStore;
using fakes::FakeResponse;
using fakes::FakeServer;
using testing::ReplayRecord;
using testing::ReplayWriter;
using testing::TempDir;

// Polls every 5 ms and tests the condition before the clock, so a state reached during the last
// sleep still counts. The condition is called again and again and must therefore have no effect of
// its own. False means that the deadline passed.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Looks through the names Linux gives for this process's threads. The kernel keeps at most 15
// characters of a name, and "tarn-live-send" with its 14 fits whole. A thread that ends during the
// walk just fails to open or read and is passed over; an error of the walk itself ends it with
// false.
bool thread_running(const std::string& name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Quick passes, so a test waits for states, not for the real ten seconds.
constexpr LiveUploadPace kQuick{20ms, 5ms, 5ms};
// Passes only at the end (or inside a watch window).
constexpr LiveUploadPace kOnlyAtEnd{10min, 5ms, 5ms};

std::string replay_bytes(uint32_t ticks_each, int records) {
  ReplayWriter replay;
  for (int i = 0; i < records; ++i) replay.body.push_back(ReplayRecord::tick(ticks_each));
  return replay.bytes();
}

// The stream is a temporary, so it is closed and flushed at the end of the statement. The bytes
// are in the file before the test takes its next step.
void append(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// Gives each test its own server, live store and folder. The upload itself is a local of the test
// body, so it ends, and its thread with it, before the server and folder it uses are taken down.
class LiveUploadTest : public ::testing::Test {
 protected:
  LiveUploadTest() : live(server, "tok-ann") {}

  // Starts an upload on the folder's "replays" directory with the fixture's stamp. Replays the
  // test writes count as new, because the stamp was taken before the test body ran.
  LiveUpload start(LiveUploadPace pace, std::string game = "g7") {
    return live_upload_start(api_agent(server.url(), "").value(), "tok-ann", std::move(game), dir / "replays",
                             stamp, pace);
  }

  // The order of these members matters: the store is built on the server, so the server must come
  // first and go last. The stamp is taken after them and before any test writes a replay.
  FakeServer server;
  FakeLiveStore live;
  TempDir dir;
  FileStamp stamp = platform::file_stamp_now();
};

TEST_F(LiveUploadTest, GrowingReplayReachesTheServerWholeWithTheEndMarkLast) {
  const std::string first = replay_bytes(10, 3);
  const auto file = dir.write("replays/sub/Battle.VLDMReplay", first);
  LiveUpload upload = start(kQuick);
  // Waiting for the exact size shows that the first part was sent while the battle's file was
  // still open to growth, before the end was asked for.
  ASSERT_TRUE(wait_until([&] { return live.game("g7").bytes.size() == first.size(); }));
  EXPECT_TRUE(thread_running("tarn-live-send"));

  const std::string more(5000, '\x07');
  append(file, more);
  ASSERT_TRUE(wait_until([&] { return live.game("g7").bytes.size() == first.size() + more.size(); }));
  // Nothing waits for "tail": either a quick pass or the last one may carry it. The checks below
  // hold both ways, since they look at the joined bytes and at the end mark, not at the number of
  // uploads.
  append(file, "tail");

  // This call ends the upload: it makes the last pass, gives the totals and returns once the
  // sending thread is gone, as the check on the thread's name below needs.
  const LiveUploadTotal total = live_upload_bytes(upload);
  EXPECT_EQ(total.bytes, first.size() + more.size() + 4);
  EXPECT_TRUE(total.end_taken);
  const FakeLiveStore::Game game = live.game("g7");
  EXPECT_EQ(game.bytes, first + more + "tail");
  ASSERT_FALSE(game.uploads.empty());
  EXPECT_TRUE(game.uploads.back().end);
  // Written as i + 1 < size so that the last upload, the one with the end mark, is left out
  // without subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < game.uploads.size(); ++i) EXPECT_FALSE(game.uploads[i].end) << i;
  EXPECT_FALSE(thread_running("tarn-live-send"));

  const auto request = server.requests().back();
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.bearer(), "tok-ann");
}

TEST_F(LiveUploadTest, GameIdIsPercentEncodedInThePath) {
  dir.write("replays/a.VLDMReplay", "abc");
  LiveUpload upload = start(kOnlyAtEnd, "g 1/x");
  live_upload_bytes(upload);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/api/v1/live/g%201%2Fx");
  EXPECT_EQ(requests.front().query.substr(0, 8), "offset=0");
  // There are two valid courses. If the last pass sends the whole file, the one request has offset
  // 0 and the end mark; if an earlier pass took the 3 bytes already, the end goes alone from
  // offset 3.
  EXPECT_EQ(requests.back().query, "offset=" + std::to_string(requests.size() == 1 ? 0 : 3) + "&end=1");
  EXPECT_EQ(live.game("g 1/x").bytes, "abc");
}

TEST_F(LiveUploadTest, HaveBelowTheOffsetNeverMovesItBack) {
  const auto file = dir.write("replays/a.VLDMReplay", std::string(100, 'a'));
  LiveUpload upload = start(kQuick);
  ASSERT_TRUE(wait_until([&] { return live.game("g7").bytes.size() == 100; }));
  // The next upload, the one with the 50 new bytes from offset 100, is told that the server has
  // just 3. Following that would put a later offset at 3, which the loop at the end would catch.
  live.answer_once("g7", FakeResponse::json({{"have", 3}}));
  append(file, std::string(50, 'b'));
  // Three uploads are the first 100 bytes, the one with the false answer and at least one after
  // it. Without the third, the test could end before the false answer had any effect.
  ASSERT_TRUE(wait_until([&] { return live.game("g7").uploads.size() >= 3; }));

  const LiveUploadTotal total = live_upload_bytes(upload);
  EXPECT_EQ(total.bytes, 150u);
  const FakeLiveStore::Game game = live.game("g7");
  EXPECT_EQ(game.bytes, std::string(100, 'a') + std::string(50, 'b'));
  for (size_t i = 1; i < game.uploads.size(); ++i) EXPECT_GE(game.uploads[i].offset, 100u) << i;
}

TEST_F(LiveUploadTest, SendFromAnotherOffsetIsFollowedAndSendFromTheSameOneStops) {
  struct Case {
    std::string refusal;
    bool followed;
  };
  // The first upload starts at 0, so "send from 0" asks for what was just sent and following it
  // could loop without end. A request for 1000 is a real move, and of the 3000 bytes the second
  // upload must carry 2000. Text that cannot be read as an offset stops the upload like any other
  // refusal.
  for (const Case& c : {Case{"send from 1000", true}, Case{"send from +1000 ", true}, Case{"send from 0", false},
                        Case{"send from 12x", false}, Case{"wrong game", false}}) {
    // Each case has its own server, store and folder, so the counts of uploads start from zero and
    // a scripted answer cannot leak into the next case.
    FakeServer own_server;
    FakeLiveStore own_live(own_server, "tok");
    TempDir own_dir;
    own_dir.write("replays/a.VLDMReplay", std::string(3000, 'r'));
    own_live.answer_once("g", FakeResponse::error(409, c.refusal));
    LiveUpload upload = live_upload_start(api_agent(own_server.url(), "").value(), "tok", "g",
                                          own_dir / "replays", stamp, kQuick);
    if (c.followed) {
      ASSERT_TRUE(wait_until([&] { return own_live.game("g").uploads.size() >= 2; }, 30s)) << c.refusal;
      EXPECT_EQ(own_live.game("g").uploads[1].offset, 1000u) << c.refusal;
      EXPECT_EQ(own_live.game("g").uploads[1].size, 2000u) << c.refusal;
    }
    const LiveUploadTotal total = live_upload_bytes(upload);
    if (!c.followed) {
      // Stopped: not even the last pass sends anything more.
      EXPECT_EQ(own_live.game("g").uploads.size(), 1u) << c.refusal;
      EXPECT_EQ(total.bytes, 0u) << c.refusal;
      EXPECT_FALSE(total.end_taken) << c.refusal;
    }
  }
}

// A full piece does not carry the end mark, even when it happens to reach the end of the file. The
// end then needs a second upload of 0 bytes at offset 8 MiB, or the store would not learn that the
// replay is complete.
TEST_F(LiveUploadTest, ExactlyEightMebibytesAtTheEndGoesAsAFullPieceThenAnEmptyEnd) {
  dir.write("replays/big.VLDMReplay", std::string(kLiveChunkBytes, 'z'));
  LiveUpload upload = start(kOnlyAtEnd);
  const LiveUploadTotal total = live_upload_bytes(upload);
  EXPECT_EQ(total.bytes, kLiveChunkBytes);
  EXPECT_TRUE(total.end_taken);
  const auto uploads = live.game("g7").uploads;
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].offset, 0u);
  EXPECT_EQ(uploads[0].size, kLiveChunkBytes);
  EXPECT_FALSE(uploads[0].end);
  EXPECT_EQ(uploads[1].offset, kLiveChunkBytes);
  EXPECT_EQ(uploads[1].size, 0u);
  EXPECT_TRUE(uploads[1].end);
}

TEST_F(LiveUploadTest, LastPassFollowsASendFromSoTheEndMarkStillLands) {
  dir.write("replays/a.VLDMReplay", std::string(400, 'q'));
  // The first upload is sent on to byte 100 although the store is empty, so one pass has to follow
  // two corrections, to 100 and back to 0, before its bytes and the end mark are taken.
  live.answer_once("g7", FakeResponse::error(409, "send from 100"));
  LiveUpload upload = start(kOnlyAtEnd);
  const LiveUploadTotal total = live_upload_bytes(upload);
  // The store held nothing, so it asks for byte 0 in turn; then the whole file goes.
  const auto game = live.game("g7");
  EXPECT_EQ(game.bytes, std::string(400, 'q'));
  EXPECT_TRUE(game.ended);
  EXPECT_EQ(total.bytes, 400u);
  EXPECT_TRUE(total.end_taken);
}

TEST_F(LiveUploadTest, AServerThatNeverMovesStopsTheLastPassAfterAFewCorrections) {
  dir.write("replays/a.VLDMReplay", std::string(400, 'q'));
  for (int i = 0; i < 50; ++i) {
    // The answers alternate between 100 and 200, so each asks for another offset than the one just
    // tried. The rule that stops on a repeated offset does not apply here, and it takes a limit on
    // the number of corrections to end the pass.
    live.answer_once("g7", FakeResponse::error(409, "send from " + std::to_string(i % 2 == 0 ? 100 : 200)));
  }
  LiveUpload upload = start(kOnlyAtEnd);
  const LiveUploadTotal total = live_upload_bytes(upload);
  EXPECT_LE(live.game("g7").uploads.size(), 6u);
  EXPECT_FALSE(total.end_taken);
}

TEST_F(LiveUploadTest, FullPiecesTheServerDoesNotTakeAreNotSentForever) {
  // The ten extra bytes make the first piece a full one with more behind it. An answer of "have 0"
  // leaves the offset at 0, so a pass that went on while pieces were full would send the same 8
  // MiB again.
  dir.write("replays/big.VLDMReplay", std::string(kLiveChunkBytes + 10, 'z'));
  for (int i = 0; i < 20; ++i) live.answer_once("g7", FakeResponse::json({{"have", 0}}));
  LiveUpload upload = start(kOnlyAtEnd);
  const LiveUploadTotal total = live_upload_bytes(upload);
  // A full piece the server ignored ends the pass (one before the end at most, one at it).
  const auto uploads = live.game("g7").uploads;
  EXPECT_LE(uploads.size(), 2u);
  for (const auto& sent : uploads) EXPECT_EQ(sent.offset, 0u);
  EXPECT_FALSE(total.end_taken);
}

TEST_F(LiveUploadTest, WatchWindowMakesPassesQuickEvenDuringALongPause) {
  const auto file = dir.write("replays/a.VLDMReplay", "first");
  LiveUpload upload = start(kOnlyAtEnd);
  ASSERT_TRUE(wait_until([&] { return live.game("g7").bytes == "first"; }));
  // The first pass is over and the next is ten minutes away. The new bytes can arrive within the
  // wait's ten seconds just because the watch window cuts the running pause short.
  append(file, "+more");
  live_upload_watch_until(upload, 1min);
  EXPECT_TRUE(wait_until([&] { return live.game("g7").bytes == "first+more"; }));
  live_upload_bytes(upload);
}

TEST_F(LiveUploadTest, NoReplayMeansNothingSentAndZeroBytes) {
  dir.mkdir("replays");
  LiveUpload upload = start(kQuick);
  const LiveUploadTotal total = live_upload_bytes(upload);
  EXPECT_EQ(total.bytes, 0u);
  EXPECT_FALSE(total.end_taken);
  // With no replay found, not even an empty upload with the end mark is sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LiveUploadTest, AHandleDroppedOrReplacedEndsItsThreadAfterTheLastPass) {
  dir.write("replays/a.VLDMReplay", "abc");
  {
    LiveUpload upload = start(kOnlyAtEnd, "first");
    // The new upload is started before the assignment gives up the old one, so both run for a
    // moment. The assignment returns after the old one's last pass, which is why the next line can
    // check without waiting.
    upload = start(kOnlyAtEnd, "second");  // the first upload ends here
    EXPECT_TRUE(live.game("first").ended);
  }
  EXPECT_TRUE(live.game("second").ended);
  EXPECT_FALSE(thread_running("tarn-live-send"));
}

TEST(FindNewReplay, TakesTheLastWrittenNewReplayAndNeverAnOldOrTheLaunchersOwn) {
  TempDir dir;
  const FileStamp start = platform::file_stamp_now();
  // Writes a file and sets its time relative to START, so the order of the replays does not depend
  // on how fast the test runs.
  auto dated = [&](const std::string& rel, std::chrono::seconds offset) {
    auto path = dir.write(rel, "x");
    std::filesystem::last_write_time(path, start + offset);
    return path;
  };
  dated("r/old.VLDMReplay", -3600s);
  dated("r/one.vldmreplay", 1s);
  const auto newest = dated("r/deep/er/two.VLDMREPLAY", 2s);
  // These three are newer than the expected replay, so it is their names that must rule them out.
  // The same goes for the text file with its ending.
  dated("r/live-9.VLDMReplay", 5s);
  dated("r/vault-3.VLDMReplay", 5s);
  dated("r/rejoin-g7.VLDMReplay", 5s);
  dated("r/notes.txt", 9s);
  dir.mkdir("r/folder.VLDMReplay");
  EXPECT_EQ(find_new_replay(dir / "r", start), newest);

  TempDir only_old;
  std::filesystem::last_write_time(only_old.write("a.VLDMReplay", "x"), start - 1s);
  EXPECT_EQ(find_new_replay(only_old.path(), start), std::nullopt);
  EXPECT_EQ(find_new_replay(dir / "missing", start), std::nullopt);
}

TEST(FindNewReplay, AReplayWrittenRightAfterTheStartIsNew) {
  TempDir dir;
  // File times can come from a coarser clock than the one a program reads, and may then lag it by
  // some milliseconds. The start stamp must allow for that, or a replay written at once would look
  // older than the start.
  const FileStamp start = platform::file_stamp_now();
  const auto file = dir.write("a.VLDMReplay", "x");
  EXPECT_EQ(find_new_replay(dir.path(), start), file);
}

TEST(ReplayTicks, CountsLengthSevenTickRecordsOnly) {
  TempDir dir;
  ReplayWriter replay;
  ReplayRecord six = ReplayRecord::other(0, "abc");  // type 0, length 6: no tick value
  // The sum is 600 + 42 = 642. The "zzzz" record has length 7 like a tick but another type, and
  // the "abc" one has the type but not the length, so both tests are needed.
  replay.body = {ReplayRecord::tick(600), six, ReplayRecord::other(3, "zzzz"), ReplayRecord::tick(42)};
  EXPECT_EQ(replay_ticks(dir.write("ok.VLDMReplay", replay.bytes())), 642u);

  ReplayWriter damaged = replay;
  // Another game text makes the head unacceptable, and the result is 0 although the tick records
  // are unchanged. A missing file gives the same 0, so callers cannot tell the two apart.
  damaged.game_text = "Another game";
  EXPECT_EQ(replay_ticks(dir.write("damaged.VLDMReplay", damaged.bytes())), 0u);
  EXPECT_EQ(replay_ticks(dir / "missing.VLDMReplay"), 0u);
}

TEST(LiveUploadPath, EncodesTheGameAndMarksTheEnd) {
  // Letters, digits and the marks - . _ ~ stay as they are; a space becomes %20. Without the end
  // there is no "end" parameter at all, not an end=0.
  EXPECT_EQ(live_upload_path("g-1.a_b~", 0, false), "/api/v1/live/g-1.a_b~?offset=0");
  EXPECT_EQ(live_upload_path("a b", 8388608, true), "/api/v1/live/a%20b?offset=8388608&end=1");
}

TEST(SendFromOffset, ReadsOnlyAnUnsignedDecimal) {
  struct Case {
    std::string text;
    std::optional<uint64_t> offset;
  };
  // The prefix must match in case, and the rest must be a whole number with at most a plus and
  // spaces around it. 2^64 - 1 is the largest offset read; one more gives no value instead of
  // wrapping to 0, which would be a valid offset.
  for (const Case& c : {Case{"send from 1000", 1000}, Case{"send from  +7 \n", 7}, Case{"send from 0", 0},
                        Case{"send from -1", std::nullopt}, Case{"send from ", std::nullopt},
                        Case{"send from 1e3", std::nullopt}, Case{"Send from 5", std::nullopt},
                        Case{"send from 18446744073709551616", std::nullopt},
                        Case{"send from 18446744073709551615", UINT64_MAX}}) {
    EXPECT_EQ(send_from_offset(c.text), c.offset) << c.text;
  }
}

}  // namespace
}  // namespace tarn
