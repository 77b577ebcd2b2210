// Carrying a download plan out: fetching with the system's downloader from
// file:// addresses and from the fake server, verifying, keeping, recording,
// unpacking through a staging folder and swapping it into place, and what is
// left on disk after each kind of failure.
#include <gtest/gtest.h>

#include <regex>

#include "content/download.hpp"
#include "content_fixtures.hpp"
#include "fakes/fake_server.hpp"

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
    const std::vector<std::string> expected = {"-L", "--fail", "--silent", "--show-error", "--proto", "=https,file",
                                               "-o", (folder / "download" / c.partial).string(),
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
  } cases[] = {
      {"a wrong SHA-256", good, {{"sha256", std::string(64, 'b')}},
       sha256_of(p.tmp, good) + ", " + std::to_string(good.size())},
      {"a short file", short_file, {}, sha256_of(p.tmp, short_file) + ", " + std::to_string(short_file.size())},
      {"bytes 0", good, {{"bytes", 0}}, sha256_of(p.tmp, good) + ", " + std::to_string(good.size())},
      {"one byte too many announced", good, {{"bytes", good.size() + 1}},
       sha256_of(p.tmp, good) + ", " + std::to_string(good.size())},
  };
  install_first_build();
  const auto before = tree_snapshot(folder);
  for (const auto& c : cases) {
    Json source = p.source("eng.zip", good, "eng");
    source["url"] = p.serve("eng.zip", c.served);
    for (auto it = c.change.begin(); it != c.change.end(); ++it) source[it.key()] = it.value();
    auto done = fetch_and_unpack("Eng 2", plan_for(source));
    ASSERT_FALSE(done) << c.label;
    EXPECT_EQ(done.error(), "Eng 2's download doesn't match its manifest (SHA-256 " + c.reported +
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

  FetchTools no_archiver;
  no_archiver.archiver.program = (p.tmp / "no-such-tar").string();
  auto not_unpacked = fetch_and_unpack("Eng 2", plan_for("eng.zip", engine_zip("build one")), no_archiver);
  ASSERT_FALSE(not_unpacked);
  EXPECT_EQ(not_unpacked.error(), "Windows' tar.exe could not be run: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(folder / "app/bin/Game.exe"), "build one");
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
