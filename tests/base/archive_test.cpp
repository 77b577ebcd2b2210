#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/archive.hpp"
#include "base/files.hpp"
#include "platform/thread.hpp"
#include "support/hostile_archives.hpp"
#include "support/hostile_zips.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/zip_methods.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipWriter;
using testing::read_file;

std::string system_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

// Every path below FOLDER and the bytes of its files.
struct Written {
  std::vector<std::string> paths;
  uint64_t bytes = 0;
};
Written written_below(const fs::path& folder) {
  Written out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.paths.push_back(it->path().lexically_relative(folder).generic_string());
    if (it->is_regular_file()) out.bytes += it->file_size();
  }
  std::sort(out.paths.begin(), out.paths.end());
  return out;
}

TEST(ZipEntryNames, TrimmedReadAsUtf8WithSlashes) {
  struct Case {
    std::string stored;
    std::string name;
  } cases[] = {
      {"a\\b.txt", "a/b.txt"},
      {"  x  \r\n", "x"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"M\xC3\xA9/a", "M\xC3\xA9/a"},
      {" \t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_name(c.stored), c.name) << c.stored;
}

TEST(ZipListing, RealArchivesWithHostileNamesComeBackAsTheyAre) {
  TempDir dir;
  fs::path zip = ZipWriter()
                     .folder("Mods/Foo")
                     .file("Mods/Foo/mod_info.lua", "name = 'Foo'", ZipWriter::Method::Deflated)
                     .file("Mods/\xC3\x89t\xC3\xA9/mod_info.lua", "x")
                     .file("Mods\\Back\\mod_info.lua", "y")
                     .file("../escape.txt", "z")
                     .file("/rooted.txt", "w")
                     .write(dir / "mods.zip");
  auto entries = list_zip_with_tar(zip);
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_EQ(entries.value(), (std::vector<std::string>{"Mods/Foo/", "Mods/Foo/mod_info.lua",
                                                       "Mods/\xC3\x89t\xC3\xA9/mod_info.lua", "Mods/Back/mod_info.lua",
                                                       "../escape.txt", "/rooted.txt"}));
}

// Only a zip is read as a zip; the listing stops at its entry cap.
TEST(ZipListing, Failures) {
  TempDir dir;
  ZipWriter three;
  for (const char* name : {"a", "b", "c"}) three.file(name, "x");
  struct Case {
    const char* what;
    fs::path zip;
    size_t max_entries;
    std::string_view error;
  } cases[] = {
      {"text", dir.write("text.zip", "\x01\x02 this is not an archive \xFF"), 100, kZipUnreadable},
      {"nothing there", dir / "missing.zip", 100, kZipUnreadable},
      {"a folder", dir.mkdir("folder.zip"), 100, kZipUnreadable},
      {"a zstd tar", dir.write("tar.zip", testing::zstd_pax_tar(dir / "tar", 1000)), 100, kZipUnreadable},
      {"a gzipped tar", dir.write("tgz.zip", testing::gzip_tar_of_long_names(3, 200)), 100, kZipUnreadable},
      {"past the cap", three.write(dir / "three.zip"), 2, kZipTooManyEntries},
  };
  for (const auto& c : cases) {
    auto entries = list_zip_with_tar(c.zip, c.max_entries);
    ASSERT_FALSE(entries.ok()) << c.what;
    EXPECT_EQ(entries.error(), c.error) << c.what;
  }
  EXPECT_EQ(list_zip_with_tar(three.write(dir / "three.zip"), 3).value().size(), 3u);
}

TEST(ZipUnpacking, UnpacksIntoNewFolders) {
  TempDir dir;
  fs::path zip = ZipWriter()
                     .file("top/a.txt", "alpha", ZipWriter::Method::Deflated)
                     .file("top/\xC3\xA9/b.txt", "beta")
                     .folder("top/empty")
                     .write(dir / "x.zip");
  fs::path out = dir / "made/with/parents";
  Status unpacked = unzip_with_tar(zip, out);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error();
  EXPECT_EQ(read_file(out / "top/a.txt"), "alpha");
  EXPECT_EQ(read_file(out / "top/\xC3\xA9/b.txt"), "beta");
  EXPECT_TRUE(fs::is_directory(out / "top/empty"));
}

// One row per archive: what is unpacked, what is refused, and how much of
// it may stand written when it is refused.
TEST(ZipUnpacking, EachArchiveIsUnpackedOrRefusedWithinItsLimits) {
  TempDir dir;
  const ZipLimits limits{.max_entries = 50, .max_bytes = 1 << 20, .max_file_bytes = 512 << 10};
  ZipWriter many;
  for (int i = 0; i < 60; ++i) many.file("top/" + std::to_string(i), "x");
  // Few entries, each a path of 60 folders: more folders than the cap.
  ZipWriter deep;
  std::string folders;
  for (int i = 0; i < 58; ++i) folders += "a/";
  for (int i = 0; i < 2; ++i) deep.file("Deep/r" + std::to_string(i) + "/" + folders + "f.txt", "x");
  // The bytes that begin each record of the directory, in a file's data.
  std::string signatures;
  for (int i = 0; i < 32'768; ++i) signatures += "PK\x01\x02";
  const std::string bomb(1 << 20, 'b');
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: unpacked
    uint64_t most_written;
    std::vector<std::string> paths;  // what stands below the destination afterwards
  } cases[] = {
      {"an honest zip",
       ZipWriter().file("top/a.txt", "alpha", ZipWriter::Method::Deflated).zeros("top/z.bin", 300 << 10).folder("top/e").bytes(),
       "", (300 << 10) + 5, {"top", "top/a.txt", "top/e", "top/z.bin"}},
      {"a zip whose sizes lie", ZipWriter().zeros("top/ok.bin", 4).file("top/bomb.bin", std::string(1 << 20, 'b'), ZipWriter::Method::Deflated, 10).bytes(),
       "The zip couldn't be unpacked: top/bomb.bin holds more than the 10 bytes it states", 4 + 10,
       {"top", "top/bomb.bin", "top/ok.bin"}},
      // A bzip2 decoder hands on data past the stated size; LZMA's stops there and fails on the rest.
      {"a bzip2 zip whose sizes lie",
       ZipWriter().zeros("top/ok.bin", 4).packed("top/bomb.bin", ZipWriter::Method::Bzip2, testing::bzip2_packed(bomb), testing::zip_crc(bomb), 10).bytes(),
       "The zip couldn't be unpacked: top/bomb.bin holds more than the 10 bytes it states", 4 + 10,
       {"top", "top/bomb.bin", "top/ok.bin"}},
      {"an LZMA zip whose sizes lie",
       ZipWriter().zeros("top/ok.bin", 4).packed("top/bomb.bin", ZipWriter::Method::Lzma, testing::lzma_packed(bomb), testing::zip_crc(bomb), 10).bytes(),
       "The zip couldn't be unpacked: top/bomb.bin holds more than the 10 bytes it states", 4 + 10,
       {"top", "top/bomb.bin", "top/ok.bin"}},
      {"a zstd pax tar named .zip, its group \"0 1\", a file past the limit", testing::zstd_pax_tar(dir / "tar", 2 << 20),
       "The zip couldn't be unpacked: Unrecognized archive format", 0, {}},
      {"a compressed tar of many long names", testing::gzip_tar_of_long_names(20'000, 4'000),
       "The zip couldn't be unpacked: Unrecognized archive format", 0, {}},
      {"an empty zip", ZipWriter().bytes(), "", 0, {}},
      {"more entries than the cap, in its directory", many.bytes(), std::string(kZipTooManyEntries), 0, {}},
      {"paths whose folders pass the cap", deep.bytes(), std::string(kZipTooManyEntries), 0, {}},
      {"a streamed folder entry of 64 MiB of zeros, no directory",
       ZipWriter().zeros("m/", 64 << 20).streamed().bytes(false),
       "The zip couldn't be unpacked: Unrecognized archive format", 0, {}},
      {"the directory's signature in a file's data", ZipWriter().file("top/sig.bin", signatures).file("top/b", "x").bytes(),
       "", signatures.size() + 1, {"top", "top/b", "top/sig.bin"}},
      {"a FIFO", ZipWriter().file("a", "x").file("pipe", "").mode(010644).bytes(), std::string(kZipHoldsLink), 1, {"a"}},
      {"a FIFO in the central 0x6C78 field of an entry made by DOS", testing::fifo_forms(ZipWriter().file("a", "x"), "pipe")[0].bytes, std::string(kZipHoldsLink), 1, {"a"}},
      {"a FIFO in the local 0x6C78 field", testing::fifo_forms(ZipWriter().file("a", "x"), "pipe")[1].bytes, std::string(kZipHoldsLink), 1, {"a"}},
      {"a FIFO in the local 0x6C78 field of an entry made by 10", testing::fifo_forms(ZipWriter().file("a", "x"), "pipe")[2].bytes, std::string(kZipHoldsLink), 1, {"a"}},
      {"a FIFO in the external attributes behind a decoy end record", testing::fifo_forms(ZipWriter().file("a", "x"), "pipe")[3].bytes, std::string(kZipHoldsLink), 1, {"a"}},
      {"a zip of 1 MiB with a zip64 locator at 2^64 - 16",
       testing::with_zip64_locator(ZipWriter().file("a", std::string(1 << 20, 'a')).bytes(), UINT64_MAX - 15),
       "The zip couldn't be unpacked: the zip's directory reaches past the end of the file", 0, {}},
      {"a file past the file limit, stated honestly", ZipWriter().zeros("top/big.bin", (512 << 10) + 1).bytes(),
       std::string(kZipTooLarge), 0, {}},
      {"files past the total, each within", ZipWriter().zeros("a", 400 << 10).zeros("b", 400 << 10).zeros("c", 400 << 10).bytes(),
       std::string(kZipTooLarge), 800 << 10, {"a", "b"}},
      {"a link", ZipWriter().file("a", "x").symlink("l", "/etc/passwd").bytes(), std::string(kZipHoldsLink), 1, {"a"}},
      {"an encrypted entry", ZipWriter().file("a", "secret").marked_encrypted().bytes(),
       "The zip couldn't be unpacked: an entry is encrypted", 0, {}},
      {"an absolute name", ZipWriter().file("/a", "x").bytes(), std::string(kUnsafeZipPath), 0, {}},
      {"a climbing name", ZipWriter().file("a/../../b", "x").bytes(), std::string(kUnsafeZipPath), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path zip = dir.write("in.zip", c.bytes);
    fs::path out = dir / "out";
    Status unpacked = unzip_with_tar(zip, out, limits);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(), c.error);
    Written written = written_below(out);
    EXPECT_LE(written.bytes, c.most_written);
    EXPECT_EQ(written.paths, c.paths);
    fs::remove_all(out);
  }
}

// A member whose data isn't what the zip states of it is told in one
// wording of our own, whatever its method and however the library puts it;
// "holds more" is kept for data that really runs past the stated size, and
// a member whose decoder is never set up is told why, not as damaged: one
// asking for more memory than the launcher allows, or in a method the
// launcher doesn't unpack (XZ, Deflate64), named. A member stated
// empty is written empty without its data read (a decoder fed nothing may
// fail: LZMA's does), held to the check it states.
TEST(ZipUnpacking, EachFaultOfAMembersDataIsToldInOneWording) {
  TempDir dir;
  using Method = ZipWriter::Method;
  const std::string data(100, 'd');
  const uint32_t right = testing::zip_crc(data);
  const uint32_t wrong = right ^ 1;
  const std::string damaged = "The zip couldn't be unpacked: top/m.bin is damaged";
  auto zip = [](Method method, std::string packed, uint32_t crc, uint32_t stated) {
    return ZipWriter().file("top/a.txt", "alpha").packed("top/m.bin", method, std::move(packed), crc, stated).bytes();
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: unpacked, m.bin written empty
  } cases[] = {
      {"stored, its check wrong", zip(Method::Stored, data, wrong, 100), damaged},
      {"deflated, its check wrong", zip(Method::Deflated, testing::deflate_packed(data), wrong, 100), damaged},
      {"bzip2, its check wrong", zip(Method::Bzip2, testing::bzip2_packed(data), wrong, 100), damaged},
      {"LZMA, its check wrong", zip(Method::Lzma, testing::lzma_packed(data), wrong, 100), damaged},
      {"deflated, shorter than stated", zip(Method::Deflated, testing::deflate_packed(data), right, 150), damaged},
      {"deflated, one byte past its stated size", zip(Method::Deflated, testing::deflate_packed(data), right, 99),
       "The zip couldn't be unpacked: top/m.bin holds more than the 99 bytes it states"},
      {"LZMA, past its stated size", zip(Method::Lzma, testing::lzma_packed(data), right, 10),
       "The zip couldn't be unpacked: top/m.bin holds more than the 10 bytes it states"},
      {"LZMA, empty", zip(Method::Lzma, testing::lzma_packed(""), testing::zip_crc(""), 0), ""},
      {"stated empty, its data never read", zip(Method::Deflated, testing::deflate_packed(data), 0, 0), ""},
      {"stated empty, stating another data's check", zip(Method::Stored, "", right, 0),
       "The zip couldn't be unpacked: top/m.bin is damaged"},
      {"LZMA stating a dictionary of 4 GiB less 64 KiB",
       zip(Method::Lzma, testing::with_lzma_dictionary(testing::lzma_packed(data), 0xFFFF0000u), right, 100),
       "The zip couldn't be unpacked: top/m.bin needs 4 GiB of memory to unpack, more than the launcher allows"},
      {"XZ", zip(Method::Xz, testing::xz_packed(data), right, 100),
       "The zip couldn't be unpacked: top/m.bin is compressed with XZ, which the launcher doesn't unpack"},
      {"Deflate64", zip(static_cast<Method>(9), testing::deflate_packed(data), right, 100),
       "The zip couldn't be unpacked: top/m.bin is compressed with Deflate64, which the launcher doesn't unpack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path out = dir / "out";
    Status unpacked = unzip_with_tar(dir.write("in.zip", c.bytes), out);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(), c.error);
    if (unpacked.ok()) {
      EXPECT_EQ(read_file(out / "top/m.bin"), "");
    }
    EXPECT_EQ(read_file(out / "top/a.txt"), "alpha");
    fs::remove_all(out);
  }
}

// The folders a listing's names make, counted before anything is written,
// refuse a zip exactly where the unpack's own count would (bound to 20
// entries, or to the room of 10 folders and 1 byte), and let
// through what the unpack lets through: a folder shared by many names, or
// named again in another spelling, counts once.
TEST(ZipListing, ItsFoldersAreCountedAsTheUnpackCountsThem) {
  TempDir dir;
  const ZipLimits limits{.max_entries = 20, .max_bytes = 10 * 4096 + 1, .max_file_bytes = 2};
  const ZipLimits roomy{.max_entries = 20};
  ZipWriter deep;  // 2 files, each 10 folders deep of its own: 22 entries
  for (int i = 0; i < 2; ++i) deep.file("r" + std::to_string(i) + "/a/a/a/a/a/a/a/a/a/f", "x");
  ZipWriter shared;  // 9 files in one folder 9 deep: 18 entries
  for (int i = 0; i < 9; ++i) shared.file("a/b/c/d/e/f/g/h/i/" + std::to_string(i), "");
  ZipWriter spelled;  // the same 9 folders in other spellings and as entries: 18 entries
  spelled.folder("a/").folder("a/b/").file("a//b/./c/d/e/f/g/h/i/x", "").folder("a/b/c/d/e/f/g/h/i/");
  for (int i = 0; i < 7; ++i) spelled.file("a/./b/" + std::to_string(i), "");
  struct Case {
    const char* what;
    std::string bytes;
    const ZipLimits& limits;
    std::string error;  // empty: unpacked
  } cases[] = {
      {"paths whose folders pass the entry cap", deep.bytes(), roomy, std::string(kZipTooManyEntries)},
      {"one folder shared by every file", shared.bytes(), roomy, ""},
      {"folders named again, as entries and in other spellings", spelled.bytes(), roomy, ""},
      {"a file 10 folders deep, its byte beside them", ZipWriter().file("a/a/a/a/a/a/a/a/a/a/f", "x").bytes(), limits,
       ""},
      {"11 folders with no room for the last", ZipWriter().file("a/a/a/a/a/a/a/a/a/a/a/f", "").bytes(), limits,
       std::string(kZipTooLarge)},
      {"a file's 2 bytes and then 10 folders",
       ZipWriter().file("f", "xx").folder("a/a/a/a/a/a/a/a/a/a/").bytes(), limits, std::string(kZipTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path zip = dir.write("in.zip", c.bytes);
    auto listed = list_zip_entries(zip, c.limits.max_entries);
    ASSERT_TRUE(listed) << listed.error();
    Status checked = check_zip_folders(*listed, c.limits);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error);
    fs::path out = dir / "out";
    Status unpacked = unzip_with_tar(zip, out, c.limits);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(), c.error);
    fs::remove_all(out);
  }
}

TEST(ZipUnpacking, NothingLandsOutsideTheDestination) {
  TempDir dir;
  dir.mkdir("outside");
  fs::path secret = dir.write("outside/secret.txt", "keep");
  fs::path out = dir / "area/out";
  struct Case {
    const char* name;
    ZipWriter zip;
    std::string error;
  } cases[] = {
      {"climbing", ZipWriter().file("../../outside/climb.txt", "x"), std::string(kUnsafeZipPath)},
      {"rooted", ZipWriter().file((dir / "outside/rooted.txt").string(), "x"), std::string(kUnsafeZipPath)},
      {"through a link of its own", ZipWriter().symlink("link", (dir / "outside").string()).file("link/through.txt", "x"),
       std::string(kZipHoldsLink)},
      // Links that stand in the destination already are never followed.
      {"through a link in the way", ZipWriter().file("in/through.txt", "x"),
       (out / "in").string() + ": " + system_text(ENOTDIR)},
      {"onto a link to a file", ZipWriter().file("file", "replaced"), ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directory_symlink(dir / "outside", out / "in");
    fs::create_symlink(secret, out / "file");
    Status unpacked = unzip_with_tar(c.zip.write(dir / "hostile.zip"), out);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(), c.error) << c.name;
    EXPECT_EQ(testing::names_in(dir / "outside"), std::vector<std::string>{"secret.txt"}) << c.name;
    EXPECT_EQ(read_file(secret), "keep") << c.name;
  }
  EXPECT_FALSE(fs::is_symlink(out / "file"));
  EXPECT_EQ(read_file(out / "file"), "replaced");
}

// A name the system refuses as too long is told by the entry's name as the
// zip gives it, cut short, never by the path it would have had below the
// destination nor in the system's words.
TEST(ZipUnpacking, ANameTooLongIsToldByTheEntrysName) {
  TempDir dir;
  const std::string piece(300, 'n');
  std::string deep = "Deep/";
  for (int i = 0; i < 2100; ++i) deep += "a/";
  deep += "f.txt";
  struct Case {
    const char* what;
    ZipWriter zip;
    std::string name;
  } cases[] = {
      {"a file's piece past 255 bytes", ZipWriter().file("Deep/ok.txt", "x").file("Deep/" + piece + "/f.txt", "x"),
       "Deep/" + piece + "/f.txt"},
      {"a folder entry's piece past 255 bytes", ZipWriter().folder("Deep/" + piece), "Deep/" + piece},
      {"a path past what the system can name whole", ZipWriter().file("Deep/ok.txt", "x").file(deep, "x"), deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "out";
    Status unpacked = unzip_with_tar(c.zip.write(dir / "long.zip"), out);
    EXPECT_EQ(unpacked.ok() ? "" : unpacked.error(),
              "The zip couldn't be unpacked: " + c.name.substr(0, 120) + "\xE2\x80\xA6" +
                  " is a name too long for this computer's files");
    fs::remove_all(out);
  }
}

TEST(ZipUnpacking, ARaisedStopEndsItBeforeTheNextBlock) {
  TempDir dir;
  fs::path zip = ZipWriter().zeros("a", 1 << 20).zeros("b", 1 << 20).write(dir / "x.zip");
  StopFlag stop = make_stop_flag();
  stop->store(true);
  Status unpacked = unzip_with_tar(zip, dir / "out", {}, stop);
  EXPECT_EQ(unpacked.error(), kZipStopped);
  EXPECT_EQ(written_below(dir / "out").bytes, 0u);
  auto listed = list_zip_entries(zip, 10, stop);
  EXPECT_EQ(listed.error(), kZipStopped);
}

// A folder entry streaming a gigabyte of zeros, in a zip with no directory:
// a stop raised once the unpack is under way ends it soon, and never as a
// success.
TEST(ZipUnpacking, AStopEndsAStreamedEntryNeverAsASuccess) {
  TempDir dir;
  fs::path zip = dir.write("streamed.zip", ZipWriter().zeros("m/", 1u << 30).streamed().bytes(false));
  const fs::path out = dir / "out";
  StopFlag stop = make_stop_flag();
  std::atomic<bool> done{false};
  Status unpacked = Status::success();
  auto unpack = platform::JoinableThread::start("tarn-test-unzip", [&] {
    unpacked = unzip_with_tar(zip, out, {}, stop);
    done = true;
  });
  ASSERT_TRUE(unpack.ok()) << unpack.error();
  testing::wait_until([&] { return done || fs::exists(out); });
  stop->store(true);
  EXPECT_TRUE(testing::wait_until([&] { return done.load(); }, std::chrono::seconds(5)));
  unpack.value().join();
  ASSERT_FALSE(unpacked.ok());
  EXPECT_TRUE(unpacked.error() == kZipStopped || unpacked.error().starts_with(kZipNotUnpacked)) << unpacked.error();
  EXPECT_EQ(written_below(out).paths, std::vector<std::string>{});
}

TEST(ZipUnpacking, Failures) {
  TempDir dir;
  fs::path zip = ZipWriter().file("a.txt", "a").write(dir / "a.zip");
  fs::path blocker = dir.write("blocker", "a file");
  Status blocked = unzip_with_tar(zip, blocker / "out");
  EXPECT_EQ(blocked.error(),
            "Could not make " + (blocker / "out").string() + ": " + blocker.string() + " is in the way: it isn't a folder");
  Status missing = unzip_with_tar(dir / "none.zip", dir / "out1");
  EXPECT_EQ(missing.error(), "The zip couldn't be unpacked: " + system_text(ENOENT));

  // Damaged data: the library's own words, trimmed.
  std::string bytes = ZipWriter().file("a.txt", "hello there").bytes();
  bytes.replace(bytes.find("hello"), 5, "jello");
  Status broken = unzip_with_tar(dir.write("broken.zip", bytes), dir / "out2");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("The zip couldn't be unpacked: ")) << broken.error();
  EXPECT_GT(broken.error().size(), std::string("The zip couldn't be unpacked: ").size());
  EXPECT_NE(broken.error().back(), ' ');
}

TEST(ZipMembers, ReadInOnePassEachWithinItsCap) {
  TempDir dir;
  const std::string info = "uid = 'g'";
  const std::string lzma_info = std::string(1500, 'i');
  fs::path zip = ZipWriter()
                     .file("m/a/mod_info.lua", "first a")
                     .file("m/b/mod_info.lua", std::string(3000, 'b'), ZipWriter::Method::Deflated)
                     .file("m/c/mod_info.lua", "c", ZipWriter::Method::Stored, 1000)
                     .symlink("m/d/mod_info.lua", "/etc/passwd")
                     .file("m/f/mod_info.lua", std::string(3000, 'f'), ZipWriter::Method::Deflated, 10)
                     .packed("m/g/mod_info.lua", static_cast<ZipWriter::Method>(9), testing::deflate_packed(info),
                             testing::zip_crc(info), static_cast<uint32_t>(info.size()))
                     .packed("m/h/mod_info.lua", ZipWriter::Method::Lzma,
                             testing::with_lzma_dictionary(testing::lzma_packed(lzma_info), 0xFFFF0000u),
                             testing::zip_crc(lzma_info), static_cast<uint32_t>(lzma_info.size()))
                     .file("m/a/mod_info.lua", "later a", ZipWriter::Method::Deflated)
                     .file("m/i/mod_info.lua", "x", ZipWriter::Method::Stored, 1000)
                     .file("m/i/mod_info.lua", "later i")
                     .write(dir / "mods.zip");
  std::set<std::string> names;
  for (const char* m : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) names.insert("m/" + std::string(m) + "/mod_info.lua");
  ZipMembersCount counted;
  auto members =
      read_zip_members(zip, [&](std::string_view name) { return names.contains(std::string(name)); }, 2000, &counted);
  ASSERT_TRUE(members.ok()) << members.error();
  // Past the cap, shorter than stated, a link, missing, longer than stated,
  // in a method not unpacked, asking for too much memory: left out.
  EXPECT_EQ(members.value(), (std::map<std::string, std::string>{{"m/a/mod_info.lua", "later a"},
                                                                 {"m/i/mod_info.lua", "later i"}}));
  // Each file that was there and couldn't be read is told why, by its name;
  // one read well later (m/i) is not.
  using Told = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(counted.left_out,
            (Told{{"m/b/mod_info.lua", "m/b/mod_info.lua states 3000 bytes, more than the 2000 it may hold"},
                  {"m/c/mod_info.lua", "m/c/mod_info.lua is damaged"},
                  {"m/f/mod_info.lua", "m/f/mod_info.lua holds more than the 10 bytes it states"},
                  {"m/g/mod_info.lua",
                   "m/g/mod_info.lua is compressed with Deflate64, which the launcher doesn't unpack"},
                  {"m/h/mod_info.lua",
                   "m/h/mod_info.lua needs 4 GiB of memory to unpack, more than the launcher allows"}}));
  EXPECT_EQ(read_zip_members(dir.write("tar.zip", testing::zstd_pax_tar(dir / "tar", 10)), [](std::string_view name) { return name == "big.bin"; }, 50).error(),
            kZipUnreadable);
}

// Many members, each a bomb of its own kind, named as a pack's mods are:
// the read answers, keeping and inflating no more than its totals over the
// whole archive, stopping at the first it meets with the members read before
// it kept, and a member whose data runs past its stated size is read no
// further and left out. An honest pack of thousands of mods, each with
// its small mod_info.lua, is read whole, far within the totals.
TEST(ZipMembers, BombsAreBoundedOverTheWholeArchive) {
  TempDir dir;
  using Method = ZipWriter::Method;
  constexpr auto kCap = static_cast<uint32_t>(read_cap::kConfig);
  const std::string at_cap(kCap - 1, 'm');
  const std::string big(16u << 20, 'm');
  const std::string bzip2_at_cap = testing::bzip2_packed(at_cap);
  const std::string bzip2_big = testing::bzip2_packed(big);
  const std::string deflated_at_cap = testing::deflate_packed(at_cap);
  const std::string deflated_big = testing::deflate_packed(big);
  const std::string lzma_big = testing::lzma_packed(big);
  const std::string tiny = "uid = 't'";
  const std::string small_info(2000, 'i');
  // COUNT members "M/m{i}/mod_info.lua", each made by ADD.
  auto pack = [](int count, const std::function<void(ZipWriter&, std::string)>& add) {
    ZipWriter zip;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "M/m%05d/mod_info.lua", i);
      add(zip, name);
    }
    return zip.bytes();
  };
  auto each = [](Method method, const std::string& packed, const std::string& data, uint32_t stated) {
    return [&packed, method, crc = testing::zip_crc(data), stated](ZipWriter& zip, std::string name) {
      zip.packed(std::move(name), method, packed, crc, stated);
    };
  };
  struct Row {
    const char* what;
    std::string bytes;
    ZipMembersCut cut;  // the total the read stops at
    size_t members;     // how many are kept
    size_t each;        // the bytes of each member kept
  } rows[] = {
      // Four fit the kept total: the fifth's stated size passes it.
      {"100 bzip2 members at the cap", pack(100, each(Method::Bzip2, bzip2_at_cap, at_cap, kCap - 1)),
       ZipMembersCut::kept_bytes, 4, at_cap.size()},
      {"100 deflated members at the cap", pack(100, each(Method::Deflated, deflated_at_cap, at_cap, kCap - 1)),
       ZipMembersCut::kept_bytes, 4, at_cap.size()},
      {"2,000 bzip2 members stating 1,000 bytes, holding 16 MiB", pack(2000, each(Method::Bzip2, bzip2_big, big, 1000)),
       ZipMembersCut::inflated_bytes, 0, 0},
      {"2,000 deflated members stating 1,000 bytes, holding 16 MiB",
       pack(2000, each(Method::Deflated, deflated_big, big, 1000)), ZipMembersCut::inflated_bytes, 0, 0},
      // Its decoder stops at the stated size: each member costs no more.
      {"300 LZMA members stating 1,000 bytes, holding 16 MiB", pack(300, each(Method::Lzma, lzma_big, big, 1000)),
       ZipMembersCut::none, 0, 0},
      {"more members than a read takes, each tiny", pack(static_cast<int>(kZipMembersRead) + 1, each(Method::Stored, tiny, tiny, 9)),
       ZipMembersCut::members, kZipMembersRead, tiny.size()},
      {"an honest pack of 3,000 mods",
       pack(3000, [&](ZipWriter& zip, std::string name) { zip.file(std::move(name), small_info, Method::Deflated); }),
       ZipMembersCut::none, 3000, small_info.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path zip = dir.write("pack.zip", row.bytes);
    ZipMembersCount counted;
    auto members = read_zip_members(zip, [](std::string_view name) { return name.ends_with("/mod_info.lua"); }, kCap,
                                    &counted);
    ASSERT_TRUE(members.ok()) << members.error();
    EXPECT_EQ(counted.cut, row.cut);
    ASSERT_EQ(members->size(), row.members);
    // The members kept are the first ones in the archive.
    if (row.members > 0) {
      char last[32];
      std::snprintf(last, sizeof last, "M/m%05d/mod_info.lua", static_cast<int>(row.members) - 1);
      EXPECT_TRUE(members->contains(last));
    }
    EXPECT_LE(counted.kept, kZipMembersKeptBytes);
    // What the library inflated: the totals, and at most one block of it more.
    EXPECT_LE(counted.inflated, kZipMembersInflatedBytes + (1 << 20));
    EXPECT_EQ(counted.kept, row.members * row.each);
  }
}

}  // namespace
}  // namespace tarn
