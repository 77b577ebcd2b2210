// Carrying a download plan out: fetching with the system's downloader from
// file:// addresses and from the fake server, verifying, keeping, recording,
// unpacking through a staging folder and swapping it into place, and what is
// left on disk after each kind of failure.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "content/download.hpp"
#include "content_fixtures.hpp"
#include "fakes/fake_server.hpp"
#include "platform/thread.hpp"
#include "support/hostile_archives.hpp"
#include "support/hostile_zips.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ContentProject;
using testing::engine_zip;
using testing::read_file;
using testing::sha256_of;
using testing::tree_snapshot;
using testing::ZipWriter;

struct FetchFixture : ::testing::Test {
  ContentProject p;
  fs::path folder = p.project / "engines/eng";

  DownloadPlan plan_for(const Json& source) {
    Json manifest = {{"manifest_version", 1}, {"id", "eng"}, {"name", "Eng"}, {"source", source}};
    auto plan = plan_download(base_launch_paths(p.project), manifest);
    EXPECT_TRUE(plan) << plan.error();
    return plan.value();
  }
  DownloadPlan plan_for(const std::string& name, std::string_view bytes) {
    return plan_for(p.source(name, bytes, "eng"));
  }
  // Installs the first build, so failures can be seen to leave it alone.
  void install_first_build() {
    auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip("build one")));
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<std::string> record_lines() {
    std::vector<std::string> lines;
    std::string text = read_file(folder / "download/SHA256.txt");
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
      lines.push_back(text.substr(from, end - from));
    }
    return lines;
  }
};

TEST_F(FetchFixture, DownloadsVerifiesKeepsRecordsAndUnpacks) {
  const std::string bytes = engine_zip("build one");
  DownloadPlan plan = plan_for("eng.zip", bytes);
  auto done = fetch_and_unpack("Eng", plan);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done.value());
  EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), "build one");
  EXPECT_EQ(read_file(folder / "download/eng.zip"), bytes);
  auto lines = record_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(plan.sha256 +
                                                    "  eng\\.zip  \\(matched its manifest's SHA-256 when the launcher "
                                                    "downloaded it, \\d{8}-\\d{6}\\)")))
      << lines[0];
  // Nothing of the work in progress stays.
  EXPECT_EQ(tree_snapshot(folder).size(), 7u);  // app, app/bin, two files, download, archive, record
  EXPECT_FALSE(fs::exists(folder / "download/eng.partial"));
  EXPECT_FALSE(fs::exists(folder / "app.partial"));
  EXPECT_FALSE(fs::exists(folder / "app.partial.old"));
}

TEST_F(FetchFixture, TheDownloaderGetsExactlyItsArguments) {
  // A downloader that notes its arguments, one a line, then lets curl work.
  const fs::path noted = p.tmp / "downloader-args.txt";
  const fs::path script = p.tmp.write(
      "noting-curl.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + noted.string() + "'\nexec curl \"$@\"\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  FetchTools tools;
  tools.downloader.program = script.string();
  struct Case {
    const char* file;
    const char* partial;  // in folder/download
  } cases[] = {{"eng-2.zip", "eng-2.partial"}, {"pack.tar.zip", "pack.tar.partial"}, {"eng-3", "eng-3.partial"}};
  for (const auto& c : cases) {
    fs::remove_all(folder);
    Json source = p.source(c.file, engine_zip("build one"), "eng");
    auto done = fetch_and_unpack("Eng", plan_for(source), tools);
    ASSERT_TRUE(done) << c.file << ": " << done.error();
    std::vector<std::string> args;
    std::string text = read_file(noted);
    for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
      args.push_back(text.substr(from, end - from));
    }
    const std::vector<std::string> expected = {"-L",
                                               "--max-redirs",
                                               "5",
                                               "--fail",
                                               "--silent",
                                               "--show-error",
                                               "--proto",
                                               "=https,file",
                                               "--connect-timeout",
                                               "10",
                                               "--speed-limit",
                                               "4096",
                                               "--speed-time",
                                               "30",
                                               "--max-filesize",
                                               std::to_string(source["bytes"].get<uint64_t>()),
                                               "-o",
                                               (folder / "download" / c.partial).string(),
                                               source["url"].get<std::string>()};
    EXPECT_EQ(args, expected) << c.file;
    EXPECT_FALSE(fs::exists(folder / "download" / c.partial)) << c.file;
    EXPECT_EQ(read_file(folder / "download" / c.file), engine_zip("build one")) << c.file;
  }
}

TEST_F(FetchFixture, KeptArchiveIsReusedWithoutTheDownloader) {
  install_first_build();
  fs::remove_all(folder / "app");
  FetchTools no_downloader;
  no_downloader.downloader.program = (p.tmp / "no-such-curl").string();
  auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip("build one")), no_downloader);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done.value());
  EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), "build one");
  EXPECT_EQ(record_lines().size(), 1u);
}

TEST_F(FetchFixture, ANewBuildReplacesTheOldFolderWhole) {
  install_first_build();
  p.tmp.write("project/engines/eng/app/left-over.txt", "from the old build");
  auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip("build two")));
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done.value());
  EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), "build two");
  EXPECT_FALSE(fs::exists(folder / "app/left-over.txt"));
  EXPECT_EQ(record_lines().size(), 2u);
}

TEST_F(FetchFixture, MismatchedDownloadsChangeNothing) {
  const std::string good = engine_zip("build two");
  const std::string short_file = good.substr(0, good.size() / 2);
  struct Case {
    const char* label;
    std::string served;     // what the address gives
    Json change;            // applied to the source of GOOD
    std::string reported;   // SHA-256 and size in the message
    std::string error;      // when not that message
  } cases[] = {
      {"a wrong SHA-256", good, {{"sha256", std::string(64, 'b')}},
       sha256_of(p.tmp, good) + ", " + std::to_string(good.size()), ""},
      {"a short file", short_file, {}, sha256_of(p.tmp, short_file) + ", " + std::to_string(short_file.size()), ""},
      // Larger than its manifest says: refused before it is written.
      {"bytes 0", good, {{"bytes", 0}}, "",
       "Eng 2's download is larger than its manifest's 0 bytes: it was deleted, nothing was unpacked."},
      {"one byte too many announced", good, {{"bytes", good.size() + 1}},
       sha256_of(p.tmp, good) + ", " + std::to_string(good.size()), ""},
  };
  install_first_build();
  const auto before = tree_snapshot(folder);
  for (const auto& c : cases) {
    Json source = p.source("eng.zip", good, "eng");
    source["url"] = p.serve("eng.zip", c.served);
    for (auto it = c.change.begin(); it != c.change.end(); ++it) source[it.key()] = it.value();
    auto done = fetch_and_unpack("Eng 2", plan_for(source));
    ASSERT_FALSE(done) << c.label;
    EXPECT_EQ(done.error(), !c.error.empty() ? c.error
                                             : "Eng 2's download doesn't match its manifest (SHA-256 " + c.reported +
                                                   " bytes): it was deleted, nothing was unpacked.")
        << c.label;
    EXPECT_EQ(tree_snapshot(folder), before) << c.label;
  }
}

TEST_F(FetchFixture, ADownloadThatCannotBeKeptLeavesNoPartialFile) {
  // A folder where the archive goes: the download is whole and matches, then can't be put in place.
  p.tmp.write("project/engines/eng/download/eng.zip/keep.txt", "x");
  auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip("build one")));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Could not keep the download: ")) << done.error();
  EXPECT_FALSE(fs::exists(folder / "download/eng.partial"));
}

TEST_F(FetchFixture, UnreadableArchivesLeaveTheOldFolder) {
  install_first_build();
  const std::string old_program = read_file(folder / "app/bin/Game.exe");
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"not a zip at all", "this is not an archive, only text"},
      {"a zip cut short", engine_zip("build two").substr(0, 40)},
      {"an entry that climbs out", ZipWriter().file("../../escaped.txt", "out").bytes()},
  };
  for (const auto& c : cases) {
    auto done = fetch_and_unpack("Eng 2", plan_for("broken.zip", c.bytes));
    ASSERT_FALSE(done) << c.label;
    EXPECT_TRUE(done.error().starts_with("Eng 2's archive could not be unpacked: ")) << c.label << done.error();
    EXPECT_GT(done.error().size(), std::string("Eng 2's archive could not be unpacked: ").size()) << c.label;
    EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), old_program) << c.label;
    EXPECT_FALSE(fs::exists(folder / "app.partial")) << c.label;
    // The verified archive is kept (and recorded) even though it cannot be unpacked.
    EXPECT_EQ(read_file(folder / "download/broken.zip"), c.bytes) << c.label;
  }
  EXPECT_FALSE(fs::exists(p.project / "escaped.txt"));
  EXPECT_FALSE(fs::exists(p.project / "engines/escaped.txt"));
}

TEST_F(FetchFixture, ToolFailuresNameTheTool) {
  install_first_build();
  const auto before = tree_snapshot(folder);

  Json source = p.source("eng.zip", engine_zip("two"), "eng");
  source["url"] = "file://" + (p.tmp / "nothing-here.zip").string();
  auto missing = fetch_and_unpack("Eng 2", plan_for(source));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Eng 2 could not be downloaded: curl: (37)")) << missing.error();
  EXPECT_EQ(tree_snapshot(folder), before);

  FetchTools no_downloader;
  no_downloader.downloader.program = (p.tmp / "no-such-curl").string();
  auto not_run = fetch_and_unpack("Eng 2", plan_for("eng.zip", engine_zip("two")), no_downloader);
  ASSERT_FALSE(not_run);
  EXPECT_EQ(not_run.error(), "Windows' curl.exe could not be run: No such file or directory (os error 2)");
  EXPECT_EQ(tree_snapshot(folder), before);
}

// A file, or a link that leads to no folder, where the engine's download
// folder goes is named as what is in the way, in the launcher's words.
TEST_F(FetchFixture, WhatStandsWhereTheDownloadFolderGoesIsNamed) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> put;  // puts something at the download folder's place
    const char* why;
  } cases[] = {
      {"a file", [](const fs::path& at) { std::ofstream(at) << "x"; }, "it isn't a folder"},
      {"a link to nothing", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "nowhere", at); },
       "it is a link that doesn't lead to a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.put(folder / "download");
    auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip("build one")));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not make " + folder.string() + ": " + (folder / "download").string() +
                                " is in the way: " + c.why);
  }
}

// The bytes of every file under ROOT (0 when there is none).
uint64_t bytes_under(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size_error;
    if (!it->is_regular_file(size_error)) continue;
    uint64_t size = it->file_size(size_error);
    if (!size_error) total += size;  // a file removed meanwhile counts nothing
  }
  return total;
}

// A program first, then a few files each 20 folders deep: within an entry
// cap of 50 one at a time, past it together.
std::string many_deep() {
  std::string folders;
  for (int i = 0; i < 20; ++i) folders += "d/";
  ZipWriter zip;
  zip.file("bin/Game.exe", "x");
  for (int i = 0; i < 5; ++i) zip.file("r" + std::to_string(i) + "/" + folders + "f", "x");
  return zip.bytes();
}

// A program, a file 40 folders deep, and last an entry that can't be listed
// (marked encrypted): its listing passes every limit until that entry.
std::string deep_then_unlistable() {
  std::string folders;
  for (int i = 0; i < 40; ++i) folders += "d/";
  return ZipWriter().file("bin/Game.exe", "x").file(folders + "f", "x").file("last.bin", "x").marked_encrypted().bytes();
}

// The unpack of a content archive is checked on its listing first: a zip
// refused there makes nothing at all, not even the files before the entry
// that passes the limits or can't be listed, while one refused only as it is
// written (here, by the data it holds past its stated size) leaves what it
// wrote for the caller to remove.
TEST(ContentUnpack, AZipRefusedOnItsListingMakesNothing) {
  testing::TempDir dir;
  const ZipLimits limits{.max_entries = 50, .max_bytes = 1 << 20, .max_file_bytes = 1 << 20};
  struct Row {
    const char* what;
    std::string bytes;
    std::string reason;
    std::vector<std::string> made;
  } rows[] = {
      {"many files, each deep", many_deep(), std::string(kZipTooManyEntries), {}},
      {"a FIFO after a program", ZipWriter().file("bin/Game.exe", "x").file("bin/pipe", "").mode(010644).bytes(),
       std::string(kZipHoldsLink), {}},
      {"a file past the limit after a program",
       ZipWriter().file("bin/Game.exe", "x").zeros("big.bin", 2 << 20).bytes(), std::string(kZipTooLarge), {}},
      {"data past its stated size after a program",
       ZipWriter().file("bin/Game.exe", "x").file("big.bin", std::string(1 << 20, 'z'), ZipWriter::Method::Deflated, 10).bytes(),
       "big.bin holds more than the 10 bytes it states", {"big.bin", "bin", "bin/Game.exe"}},
      // Told why, not only that the zip can't be read.
      {"deep folders, then an entry that can't be listed", deep_then_unlistable(), "an entry is encrypted", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path into = dir / "into";
    fs::create_directories(into);
    Status unpacked = unpack_archive(dir.write("in.zip", row.bytes), into, limits, nullptr);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(), row.reason);
    std::vector<std::string> made;
    for (const auto& [path, _] : tree_snapshot(into)) made.push_back(path);
    EXPECT_EQ(made, row.made);
    fs::remove_all(into);
  }
}

// Archives whose SHA-256 is the manifest's, so only the unpacking stands
// between them and the engines folder: each is refused within the limits,
// nothing is left of it, and the engine installed before stays.
TEST_F(FetchFixture, HostileArchivesAreRefusedWithinTheLimits) {
  constexpr uint64_t kLimit = 1 << 20;
  ZipWriter many;
  for (int i = 0; i < 60; ++i) many.file("f" + std::to_string(i) + ".txt", "x");
  std::string deep = "bin/";
  for (int i = 0; i < 60; ++i) deep += "a/";
  struct Case {
    const char* label;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"a zstd tar named .zip, its group \"0 1\", a file past the limit",
       testing::zstd_pax_tar(p.tmp / "tar", 16 * kLimit), "Unrecognized archive format"},
      {"a gzip tar of long names", testing::gzip_tar_of_long_names(2000, 4000), "Unrecognized archive format"},
      {"an honest zip of a file past the limit",
       ZipWriter().file("bin/Game.exe", "x").zeros("big.bin", 8 * kLimit).bytes(),
       "That zip unpacks to too much data: not unpacked."},
      {"a zip whose file states 1,024 bytes and holds 2 MiB",
       ZipWriter().file("big.bin", std::string(2 * kLimit, 'z'), ZipWriter::Method::Deflated, 1024).bytes(),
       "big.bin holds more than the 1024 bytes it states"},
      {"a zip of more files than the limit", many.bytes(), "That zip holds too many files: not unpacked."},
      {"a zip holding a link", ZipWriter().file("bin/Game.exe", "x").symlink("bin/out", "/etc").bytes(),
       "That zip holds a link or a special file: not unpacked."},
      {"a zip holding a FIFO", ZipWriter().file("bin/Game.exe", "x").file("bin/pipe", "").mode(010644).bytes(),
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the central 0x6C78 field of an entry made by DOS", testing::fifo_forms(ZipWriter().file("bin/Game.exe", "x"), "bin/pipe")[0].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the local 0x6C78 field", testing::fifo_forms(ZipWriter().file("bin/Game.exe", "x"), "bin/pipe")[1].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the local 0x6C78 field of an entry made by 10", testing::fifo_forms(ZipWriter().file("bin/Game.exe", "x"), "bin/pipe")[2].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the external attributes behind a decoy end record", testing::fifo_forms(ZipWriter().file("bin/Game.exe", "x"), "bin/pipe")[3].bytes,
       "That zip holds a link or a special file: not unpacked."},
      {"a zip of 1 MiB with a zip64 locator at 2^64 - 16",
       testing::with_zip64_locator(ZipWriter().file("bin/Game.exe", std::string(1 << 20, 'g')).bytes(), UINT64_MAX - 15),
       "the zip's directory reaches past the end of the file"},
      {"a zip of a path whose folders pass the limit", ZipWriter().file("bin/Game.exe", "x").file(deep + "f", "x").bytes(),
       "That zip holds too many files: not unpacked."},
      {"a zip of many files, each under folders that pass the limit together", many_deep(), "That zip holds too many files: not unpacked."},
      {"a streamed folder entry of 64 MiB of zeros, no directory",
       ZipWriter().file("bin/Game.exe", "x").zeros("bin/", 64 << 20).streamed().bytes(false), "Unrecognized archive format"},
  };
  install_first_build();
  const auto before = tree_snapshot(folder / "app");
  FetchTools tools;
  tools.unpack_limits = ZipLimits{.max_entries = 50, .max_bytes = kLimit, .max_file_bytes = kLimit};
  for (const auto& c : cases) {
    // The staging folder's size, looked at as often as the unpack lets it.
    std::atomic<bool> done_watching{false};
    std::atomic<uint64_t> most{0};
    std::thread watcher([&] {
      platform::name_this_thread("test-watch");
      while (!done_watching) most = std::max<uint64_t>(most, bytes_under(folder / "app.partial"));
    });
    auto done = fetch_and_unpack("Eng 2", plan_for("hostile.zip", c.bytes), tools);
    done_watching = true;
    watcher.join();
    ASSERT_FALSE(done) << c.label;
    EXPECT_EQ(done.error(), "Eng 2's archive could not be unpacked: " + c.reason) << c.label;
    EXPECT_LE(most.load(), kLimit) << c.label;
    EXPECT_EQ(tree_snapshot(folder / "app"), before) << c.label;
    EXPECT_FALSE(fs::exists(folder / "app.partial")) << c.label;
    EXPECT_EQ(read_file(folder / "download/hostile.zip"), c.bytes) << c.label;
  }
}

// The fetch's stop flag reaches the unpacking: raised before it begins or
// while a large file is being written, it ends the unpacking, nothing of it
// stays and the engine installed before is untouched.
TEST_F(FetchFixture, AStopEndsTheUnpacking) {
  using namespace std::chrono_literals;
  install_first_build();
  const auto before = tree_snapshot(folder / "app");
  // One small file first, then 1 GiB of zeros: a few MiB of archive that
  // takes a while to write out.
  const std::string large = ZipWriter().file("bin/Game.exe", "x").zeros("big.bin", uint32_t{1} << 30).bytes();
  struct Case {
    const char* label;
    bool raised_at_start;
  } cases[] = {
      {"raised before the unpacking", true},
      {"raised while a file is written", false},
  };
  for (const auto& c : cases) {
    FetchTools tools;
    tools.stop = make_stop_flag();
    if (c.raised_at_start) tools.stop->store(true);
    // Raised at the start, the flag would end the download: the archive is kept from before.
    if (c.raised_at_start) p.tmp.write("project/engines/eng/download/large.zip", large);
    std::optional<Result<bool>> done;
    std::atomic<bool> ended{false};
    std::thread fetch([&] {
      platform::name_this_thread("test-fetch");
      done = fetch_and_unpack("Eng", plan_for("large.zip", large), tools);
      ended = true;
    });
    bool writing = c.raised_at_start ||
                   testing::wait_until([&] { return ended || fs::exists(folder / "app.partial/big.bin"); }, 60s);
    const auto raised = std::chrono::steady_clock::now();
    tools.stop->store(true);
    bool ended_soon = testing::wait_until([&] { return ended.load(); }, 1s);
    const auto took = std::chrono::steady_clock::now() - raised;
    fetch.join();
    ASSERT_TRUE(writing) << c.label;
    EXPECT_TRUE(c.raised_at_start || ended_soon)
        << c.label << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_TRUE(done.has_value()) << c.label;
    ASSERT_FALSE(*done) << c.label;
    EXPECT_EQ(done->error(), "Eng's archive could not be unpacked: its job was stopped") << c.label;
    EXPECT_EQ(tree_snapshot(folder / "app"), before) << c.label;
    EXPECT_FALSE(fs::exists(folder / "app.partial")) << c.label;
  }
}

TEST_F(FetchFixture, RecordThatIsNotTextStartsAfresh) {
  p.tmp.write("project/engines/eng/download/SHA256.txt", "\xff\xfe not text\n");
  auto done = fetch_and_unpack("Eng", plan_for("eng.zip", engine_zip()));
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(record_lines().size(), 1u);
  EXPECT_TRUE(record_lines()[0].ends_with(")"));
  EXPECT_EQ(read_file(folder / "download/SHA256.txt").find("not text"), std::string::npos);
}

TEST_F(FetchFixture, DownloadsFromTheServerOverHttps) {
  fakes::FakeServer server(fakes::FakeServer::Https);
  fakes::FakeServer plain(fakes::FakeServer::Http);
  const std::string bytes = engine_zip("served build");
  server.answer("GET", "/files/eng.zip", fakes::FakeResponse::bytes(bytes));
  server.answer("GET", "/get", fakes::FakeResponse::bytes(bytes));
  server.answer("GET", "/to-plain", fakes::FakeResponse::redirect(302, plain.url() + "/files/eng.zip"));
  plain.answer("GET", "/files/eng.zip", fakes::FakeResponse::bytes(bytes));
  FetchTools tools;
  tools.downloader.env = {{"CURL_CA_BUNDLE", p.tmp.write("ca.pem", fakes::server_certificate().cert_pem).string()}};

  struct Case {
    const char* label;
    std::string url;
    std::string file;
    std::string error_start;  // "" for success
  } cases[] = {
      {"a published file", server.url() + "/files/eng.zip", "", ""},
      {"an address ending in a query, with its file name", server.url() + "/get?build=3", "eng.zip", ""},
      {"an unknown file", server.url() + "/files/none.zip", "", "Eng could not be downloaded: curl: (22)"},
      {"a redirect to plain http", server.url() + "/to-plain", "eng.zip", "Eng could not be downloaded: curl: (1)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    Json source = {{"kind", "zip"},
                   {"folder", "{project}/engines/eng"},
                   {"url", c.url},
                   {"sha256", sha256_of(p.tmp, bytes)},
                   {"bytes", bytes.size()}};
    if (!c.file.empty()) source["file"] = c.file;
    auto done = fetch_and_unpack("Eng", plan_for(source), tools);
    if (c.error_start.empty()) {
      ASSERT_TRUE(done) << c.label << ": " << done.error();
      EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), "served build") << c.label;
    } else {
      ASSERT_FALSE(done) << c.label;
      EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.label << ": " << done.error();
      EXPECT_FALSE(fs::exists(folder / "app")) << c.label;
      EXPECT_FALSE(fs::exists(folder / "download/eng.partial")) << c.label;
    }
  }
  EXPECT_EQ(plain.request_count(), 0u);
}

// A downloader that notes its process id and the size its target reached
// before it ended, around the system's curl.
struct WatchedDownloader {
  fs::path pid_file;
  fs::path size_file;
  FetchTools tools;

  WatchedDownloader(const testing::TempDir& tmp, std::string_view ca_bundle) {
    pid_file = tmp / "downloader.pid";
    size_file = tmp / "downloader.size";
    // The target is the argument after "-o"; its size is noted even when curl was cut off.
    const fs::path script = tmp.write("watched-curl.sh", "#!/bin/sh\n"
                                                        "echo $$ > '" + pid_file.string() + "'\n"
                                                        "target=; prev=\n"
                                                        "for a in \"$@\"; do [ \"$prev\" = -o ] && target=$a; prev=$a; done\n"
                                                        "curl \"$@\"; code=$?\n"
                                                        "stat -c %s \"$target\" > '" + size_file.string() + "' 2>/dev/null\n"
                                                        "exit $code\n");
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    tools.downloader.program = script.string();
    tools.downloader.env = {{"CURL_CA_BUNDLE", std::string(ca_bundle)}};
    tools.floor_window = std::chrono::seconds(1);
  }
  // The most the target held (0 when curl never made it).
  uint64_t written() const {
    std::string text = read_file(size_file);
    return text.empty() ? 0 : std::stoull(text);
  }
};

// A host that sends more than the manifest says, or stalls, or trickles, ends
// the download; nothing of it stays and the engine installed before is untouched.
TEST_F(FetchFixture, ADownloadIsHeldToItsSizeAndAPaceFloor) {
  using namespace std::chrono_literals;
  fakes::FakeServer server(fakes::FakeServer::Https);
  const std::string bytes = engine_zip("served build");
  server.answer("GET", "/files/announced-larger.zip", fakes::FakeResponse::bytes(std::string(2000, 'x')));
  server.answer("GET", "/files/bomb.zip", fakes::FakeResponse::zero_bomb(uint64_t{1} << 30, false));
  server.answer("GET", "/files/stalled.zip", fakes::FakeResponse::held(bytes, 0));
  fakes::FakeResponse trickle = fakes::FakeResponse::bytes(bytes);
  trickle.trickle = 300ms;
  server.answer("GET", "/files/trickle.zip", trickle);
  WatchedDownloader watched(p.tmp, p.tmp.write("ca.pem", fakes::server_certificate().cert_pem).string());
  watched.tools.unsized_cap = 4096;

  // The pace floor is the downloader's over a short window where the case is
  // about the pace; where it is about the size, a long one, so that a busy
  // machine's slow handshake is not taken for a slow server.
  struct Case {
    const char* label;
    const char* path;
    std::optional<uint64_t> bytes;  // the manifest's size
    std::string error;              // exact, or its start when it ends in "..."
    uint64_t most_written;
    std::chrono::seconds floor_window;
  } cases[] = {
      {"announced past its size", "/files/announced-larger.zip", 1000,
       "Eng 2's download is larger than its manifest's 1000 bytes: it was deleted, nothing was unpacked.", 0, 60s},
      {"sent past its size unannounced", "/files/bomb.zip", 1000,
       "Eng 2's download is larger than its manifest's 1000 bytes: it was deleted, nothing was unpacked.", 1001, 60s},
      {"no size in the manifest, past the most taken", "/files/bomb.zip", std::nullopt,
       "Eng 2's download is larger than 4 KiB, the most the launcher takes when a manifest gives no size: it was "
       "deleted, nothing was unpacked.",
       4097, 60s},
      {"stalled after its head", "/files/stalled.zip", bytes.size(), "Eng 2 could not be downloaded: curl: (28) ...",
       0, 1s},
      {"a byte now and then", "/files/trickle.zip", bytes.size(), "Eng 2 could not be downloaded: curl: (28) ...",
       bytes.size(), 1s},
  };
  install_first_build();
  const auto before = tree_snapshot(folder);
  for (const auto& c : cases) {
    fs::remove(watched.size_file);
    watched.tools.floor_window = c.floor_window;
    Json source = {{"kind", "zip"},
                   {"folder", "{project}/engines/eng"},
                   {"url", server.url() + c.path},
                   {"file", "eng-2.zip"},
                   {"sha256", sha256_of(p.tmp, bytes)}};
    if (c.bytes) source["bytes"] = *c.bytes;
    auto done = fetch_and_unpack("Eng 2", plan_for(source), watched.tools);
    ASSERT_FALSE(done) << c.label;
    if (c.error.ends_with("...")) {
      std::string_view start = std::string_view(c.error).substr(0, c.error.size() - 3);
      EXPECT_TRUE(done.error().starts_with(start)) << c.label << ": " << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error) << c.label;
    }
    EXPECT_LE(watched.written(), c.most_written) << c.label;
    EXPECT_EQ(tree_snapshot(folder), before) << c.label;
  }
  server.release();
}

// The caller stops a download under way: the downloader is ended at once,
// the answer says so, and nothing of the download stays.
TEST_F(FetchFixture, AStoppedDownloadEndsItsDownloader) {
  using namespace std::chrono_literals;
  fakes::FakeServer server(fakes::FakeServer::Https);
  const std::string bytes = engine_zip("served build");
  server.answer("GET", "/files/eng.zip", fakes::FakeResponse::held(bytes, 100));
  FetchTools tools;
  tools.downloader.env = {{"CURL_CA_BUNDLE", p.tmp.write("ca.pem", fakes::server_certificate().cert_pem).string()}};
  tools.stop = make_stop_flag();
  const fs::path pid_file = p.tmp / "curl.pid";
  const fs::path script =
      p.tmp.write("pid-curl.sh", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec curl \"$@\"\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  tools.downloader.program = script.string();
  Json source = {{"kind", "zip"},
                 {"folder", "{project}/engines/eng"},
                 {"url", server.url() + "/files/eng.zip"},
                 {"sha256", sha256_of(p.tmp, bytes)},
                 {"bytes", bytes.size()}};
  std::optional<Result<bool>> done;
  std::thread fetch([&] { done = fetch_and_unpack("Eng", plan_for(source), tools); });
  const bool under_way = server.wait_for_holds(1, 20s) && testing::wait_until([&] { return fs::exists(pid_file); });
  tools.stop->store(true);
  fetch.join();
  server.release();
  ASSERT_TRUE(under_way);
  ASSERT_TRUE(done.has_value());
  ASSERT_FALSE(*done);
  EXPECT_EQ(done->error(), "Eng's download was stopped: nothing was kept.");
  EXPECT_TRUE(testing::process_ended(std::stoll(read_file(pid_file))));
  EXPECT_FALSE(fs::exists(folder / "download/eng.partial"));
  EXPECT_FALSE(fs::exists(folder / "app"));
}

TEST(SwapIntoPlace, OldFolderStaysUntilTheNewOneIsIn) {
  testing::TempDir tmp;
  const fs::path extract = tmp / "app";
  const fs::path staging = tmp / "app.partial";
  struct Case {
    const char* label;
    bool old_exists;
    bool staging_exists;
    bool left_over_aside;  // from a run that stopped half-way
    std::string program;   // app/program afterwards ("" for none)
    std::string error;
  } cases[] = {
      {"first install", false, true, false, "new", ""},
      {"replacing a build", true, true, false, "new", ""},
      {"a left-over aside folder", true, true, true, "new", ""},
      {"the new folder cannot be moved in", true, false, false, "old",
       "Could not put " + extract.string() + " in place: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(extract);
    fs::remove_all(staging);
    fs::remove_all(replaced_path(extract));
    if (c.old_exists) tmp.write("app/program", "old");
    if (c.staging_exists) tmp.write("app.partial/program", "new");
    if (c.left_over_aside) tmp.write("app.partial.old/program", "older");
    Status swapped = swap_into_place(staging, extract);
    EXPECT_EQ(swapped.ok(), c.error.empty()) << c.label;
    EXPECT_EQ(swapped.error(), c.error) << c.label;
    EXPECT_EQ(read_file(extract / "program"), c.program) << c.label;
    EXPECT_FALSE(fs::exists(staging)) << c.label;
    EXPECT_FALSE(fs::exists(replaced_path(extract))) << c.label;
  }
}

}  // namespace
}  // namespace tarn
