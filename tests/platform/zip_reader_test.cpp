#include "platform/zip_reader.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <iostream>


#include "platform/process.hpp"
#include "platform/tree_writer.hpp"
#include "support/allocation_watch.hpp"
#include "support/hostile_zips.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_methods.hpp"
#include "support/zip_writer.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipWriter;

struct Seen {
  std::string name;
  ZipEntryKind kind;
  std::optional<uint64_t> stated_size;
  std::string data;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(seen.name) << ", kind " << static_cast<int>(seen.kind) << ", "
       << (seen.stated_size ? std::to_string(*seen.stated_size) : "no size") << ", "
       << ::testing::PrintToString(seen.data) << "}";
}

// Every entry of ZIP with the data the reader gives for it.
Result<std::vector<Seen>> read_all(const fs::path& zip, size_t max_entries = 1000) {
  using R = Result<std::vector<Seen>>;
  auto reader = ZipReader::open(zip, max_entries);
  if (!reader) return R::failure(reader.error());
  std::vector<Seen> seen;
  for (;;) {
    auto entry = reader.value().next();
    if (!entry) return R::failure(entry.error());
    if (!entry.value()) return seen;
    Seen one{(*entry)->name, (*entry)->kind, (*entry)->stated_size, ""};
    for (;;) {
      auto block = reader.value().read_block();
      if (!block) return R::failure(block.error());
      if (!block.value()) break;
      EXPECT_LE((*block)->size(), size_t{1} << 20);
      one.data.append(**block);
    }
    seen.push_back(std::move(one));
  }
}

// Names, kinds and sizes come from the archive library, whatever the
// process's locale ("C" here, where the library alone would lose every name
// that is not ASCII).
TEST(ZipReader, EntriesComeWithTheirNamesKindsAndSizes) {
  TempDir dir;
  fs::path zip = ZipWriter()
                     .folder("Top")
                     .file("Top/a.txt", "alpha", ZipWriter::Method::Deflated)
                     .file("Top/\xC3\x89t\xC3\xA9.lua", "beta")
                     .symlink("Top/link", "/etc/passwd")
                     .file("Top\\back.txt", "")
                     .write(dir / "a.zip");
  auto seen = read_all(zip);
  ASSERT_TRUE(seen.ok()) << seen.error();
  EXPECT_EQ(seen.value(), (std::vector<Seen>{
                              {"Top/", ZipEntryKind::folder, 0, ""},
                              {"Top/a.txt", ZipEntryKind::file, 5, "alpha"},
                              {"Top/\xC3\x89t\xC3\xA9.lua", ZipEntryKind::file, 4, "beta"},
                              {"Top/link", ZipEntryKind::other, 0, ""},
                              {"Top/back.txt", ZipEntryKind::file, 0, ""},
                          }));

  // Names without the archive's UTF-8 mark come as the bytes they are.
  fs::path legacy = ZipWriter().legacy_names().file("raw\xE9.txt", "r").file("utf\xC3\xA9.txt", "u").write(dir / "b.zip");
  auto raw = read_all(legacy);
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(raw.value(), (std::vector<Seen>{{"raw\xE9.txt", ZipEntryKind::file, 1, "r"},
                                            {"utf\xC3\xA9.txt", ZipEntryKind::file, 1, "u"}}));
}

// The library gives an entry whose stated Unix mode is a FIFO as a plain
// file; the reader takes its kind from the mode, wherever the zip begins in
// its file (a zip after other bytes has every offset of its directory moved).
TEST(ZipReader, AnEntryStatedAsAFifoIsOther) {
  TempDir dir;
  const std::string zip = ZipWriter().file("a", "x").file("pipe", "").mode(010644).file("b", "y").bytes();
  const std::vector<Seen> kinds = {{"a", ZipEntryKind::file, 1, "x"},
                                   {"pipe", ZipEntryKind::other, 0, ""},
                                   {"b", ZipEntryKind::file, 1, "y"}};
  for (const std::string& before : {std::string(), std::string("#!/bin/sh\nexit 0\n")}) {
    auto seen = read_all(dir.write("fifo.zip", before + zip));
    ASSERT_TRUE(seen.ok()) << seen.error();
    EXPECT_EQ(seen.value(), kinds) << before;
  }
}

// However the archive library can be told an entry is a FIFO (it then gives
// it as an empty plain file), the reader gives it as other; an entry whose
// mode the library reads as a plain file's stays a file.
TEST(ZipReader, AFifoIsOtherHoweverItIsStated) {
  TempDir dir;
  const ZipWriter honest = ZipWriter().file("a", "x");
  auto forms = testing::fifo_forms(honest, "pipe");
  ASSERT_EQ(forms.size(), 4u);
  for (const auto& form : forms) {
    auto seen = read_all(dir.write("fifo.zip", form.bytes));
    ASSERT_TRUE(seen.ok()) << form.what << ": " << seen.error();
    EXPECT_EQ(seen.value(), (std::vector<Seen>{{"a", ZipEntryKind::file, 1, "x"}, {"pipe", ZipEntryKind::other, 0, ""}}))
        << form.what;
  }
  constexpr uint32_t kFifo = 010644u << 16;
  const testing::HostileZip plain[] = {
      {"FIFO attributes in the 0x6C78 field of an entry made by DOS, read as DOS attributes",
       ZipWriter(honest).file("b", "y").made_by(0).extra(testing::attributes_field(std::nullopt, kFifo), "").bytes()},
      {"a plain file's mode in the local 0x6C78 field after a FIFO's in the directory",
       ZipWriter(honest).file("b", "y").mode(010644).extra(testing::attributes_field(3, 0100644u << 16), "").bytes()},
      {"an honest zip64", testing::as_zip64(ZipWriter(honest).file("b", "y").bytes())},
  };
  for (const auto& zip : plain) {
    auto seen = read_all(dir.write("plain.zip", zip.bytes));
    ASSERT_TRUE(seen.ok()) << zip.what << ": " << seen.error();
    EXPECT_EQ(seen.value(), (std::vector<Seen>{{"a", ZipEntryKind::file, 1, "x"}, {"b", ZipEntryKind::file, 1, "y"}}))
        << zip.what;
  }
}

// An offset the end records state past the file, however large: the zip is
// unreadable, and nothing outside what was read is looked at (the file is
// larger than the reader's window on it).
TEST(ZipReader, AnOffsetPastTheFileMakesTheZipUnreadable) {
  TempDir dir;
  const std::string honest = ZipWriter().file("big.bin", std::string(1 << 20, 'b')).file("a", "x").bytes();
  const std::string damaged = "the zip's directory reaches past the end of the file";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a zip64 locator at 2^64 - 16", testing::with_zip64_locator(honest, UINT64_MAX - 15)},
      {"a zip64 locator just past the file", testing::with_zip64_locator(honest, honest.size() + 20)},
      {"a zip64 end record's directory at 2^64 - 2", testing::as_zip64(honest, UINT64_MAX - 1)},
      {"a zip64 end record's directory just past the file", testing::as_zip64(honest, honest.size() + 200)},
  };
  for (const auto& c : cases) {
    auto reader = ZipReader::open(dir.write("far.zip", c.bytes), 1000);
    ASSERT_FALSE(reader.ok()) << c.what;
    EXPECT_EQ(reader.error(), damaged) << c.what;
  }
  auto zip64 = read_all(dir.write("zip64.zip", testing::as_zip64(honest)));
  ASSERT_TRUE(zip64.ok()) << zip64.error();
  EXPECT_EQ(zip64.value().size(), 2u);
}

// Zips of common tools, their extra fields and zip64 records among them,
// read whole with their kinds: the walk of the directory agrees with the
// library on every entry.
TEST(ZipReader, ZipsOfCommonToolsRead) {
  TempDir dir;
  dir.write("in/top/a.txt", "alpha");
  dir.write("in/top/sub/b.txt", std::string(70 << 10, 'b'));
  const fs::path in = dir / "in";
  const std::string script =
      "import sys, zipfile\n"
      "if sys.argv[2] == '64': zipfile.ZIP64_LIMIT = 0; zipfile.ZIP_FILECOUNT_LIMIT = 0\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name in ['top/', 'top/a.txt', 'top/sub/', 'top/sub/b.txt']: z.write(name)\n";
  struct Tool {
    const char* what;
    std::string program;
    std::vector<std::string> args;
  } tools[] = {
      {"python3 zipfile", "python3", {"-c", script, (dir / "py.zip").string(), "32"}},
      {"python3 zipfile, zip64", "python3", {"-c", script, (dir / "py64.zip").string(), "64"}},
      {"Info-ZIP zip", "zip", {"-q", "-r", (dir / "info.zip").string(), "top"}},
      {"bsdtar", "bsdtar", {"--format", "zip", "-cf", (dir / "bsd.zip").string(), "top"}},
  };
  const fs::path made[] = {dir / "py.zip", dir / "py64.zip", dir / "info.zip", dir / "bsd.zip"};
  const std::vector<std::pair<std::string, ZipEntryKind>> expected = {{"top/", ZipEntryKind::folder},
                                                                      {"top/a.txt", ZipEntryKind::file},
                                                                      {"top/sub/", ZipEntryKind::folder},
                                                                      {"top/sub/b.txt", ZipEntryKind::file}};
  for (size_t i = 0; i < std::size(tools); ++i) {
    RunOptions options;
    options.working_dir = in;
    auto ran = run_quiet(tools[i].program, tools[i].args, options);
    if (!ran.started) {
      std::cout << tools[i].what << " is not installed here\n";
      continue;
    }
    ASSERT_EQ(ran.exit_code, 0) << tools[i].what << ": " << ran.err;
    auto seen = read_all(made[i]);
    ASSERT_TRUE(seen.ok()) << tools[i].what << ": " << seen.error();
    std::vector<std::pair<std::string, ZipEntryKind>> kinds;
    for (const auto& one : seen.value()) kinds.emplace_back(one.name, one.kind);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, expected) << tools[i].what;
  }
}

std::string gzip(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Another archive, or a zip inside any compression, named ".zip": unreadable
// from the start, after a look at no more than the file's two ends.
TEST(ZipReader, OnlyZipsAreRead) {
  TempDir dir;
  dir.write("in/big.bin", std::string(1 << 20, '\0'));
  auto made_by_tool = [&](const std::string& name, std::vector<std::string> options) {
    fs::path out = dir / name;
    options.insert(options.end(), {"-cf", out.string(), "-C", (dir / "in").string(), "big.bin"});
    auto made = run_quiet("bsdtar", options);
    EXPECT_EQ(made.exit_code, 0) << name << ": " << made.err;
    return out;
  };
  const std::string zip = ZipWriter().zeros("big.bin", 1 << 20).bytes();
  struct Case {
    const char* what;
    fs::path file;
  } cases[] = {
      {"a tar", made_by_tool("tar.zip", {"--format", "pax"})},
      {"a zstd tar", made_by_tool("zst.zip", {"--format", "pax", "--zstd"})},
      {"a cpio", made_by_tool("cpio.zip", {"--format", "cpio"})},
      {"a 7-Zip archive", made_by_tool("7z.zip", {"--format", "7zip"})},
      {"a gzipped zip", dir.write("gz.zip", gzip(zip))},
      {"text", dir.write("text.zip", "PK but no zip at all")},
      {"nothing", dir.write("empty.zip", "")},
  };
  for (const auto& c : cases) {
    auto reader = ZipReader::open(c.file, 1000);
    ASSERT_FALSE(reader.ok()) << c.what;
    EXPECT_EQ(reader.error(), "Unrecognized archive format") << c.what;
  }
  auto missing = ZipReader::open(dir / "none.zip", 1000);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = ZipReader::open(dir / "in", 1000);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// The library reads a zip's whole directory before it gives the first
// entry, one record in memory for each: the directory is cut off not far
// past the caller's cap, and a zip within the cap is read whole.
TEST(ZipReader, TheDirectoryIsReadNoFurtherThanTheCap) {
  TempDir dir;
  constexpr size_t kEntries = 40'000;
  ZipWriter writer;
  char name[16];
  for (size_t i = 0; i < kEntries; ++i) {
    std::snprintf(name, sizeof name, "%05zu", i);
    writer.file(name, "");
  }
  fs::path zip = writer.write(dir / "many.zip");
  const uint64_t size = fs::file_size(zip);

  auto cut = ZipReader::open(zip, 100);
  ASSERT_TRUE(cut.ok()) << cut.error();
  auto first = cut.value().next();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(cut.value().entry_cap_passed());
  EXPECT_LT(cut.value().bytes_read(), size / 2);

  auto whole = ZipReader::open(zip, kEntries);
  ASSERT_TRUE(whole.ok()) << whole.error();
  size_t count = 0;
  for (;;) {
    auto entry = whole.value().next();
    ASSERT_TRUE(entry.ok()) << entry.error();
    if (!entry.value()) break;
    ++count;
  }
  EXPECT_EQ(count, kEntries);
  EXPECT_FALSE(whole.value().entry_cap_passed());
}

TEST(ZipReader, DamageAndEncryptionAreFailures) {
  TempDir dir;
  std::string damaged = ZipWriter().file("a.txt", "hello there").bytes();
  damaged.replace(damaged.find("hello"), 5, "jello");
  auto bad = read_all(dir.write("bad.zip", damaged));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("ZIP bad CRC")) << bad.error();

  auto locked = read_all(ZipWriter().file("a.txt", "secret").marked_encrypted().write(dir / "locked.zip"));
  EXPECT_EQ(locked.error(), "an entry is encrypted");

  auto longer = read_all(ZipWriter().file("a.txt", std::string(1000, 'a'), ZipWriter::Method::Deflated, 10)
                             .write(dir / "longer.zip"));
  EXPECT_EQ(longer.error(), "ZIP uncompressed data is wrong size (read 1000, expected 10)");
}

// What reading the one member of a zip gave: its data, or the failure and its fault.
struct MemberRead {
  std::string data;
  std::string error;
  std::optional<ZipDataFault> fault;
  bool operator==(const MemberRead&) const = default;
};

void PrintTo(const MemberRead& read, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(read.data.substr(0, 40)) << ", " << ::testing::PrintToString(read.error)
       << ", fault " << (read.fault ? static_cast<int>(*read.fault) : -1) << "}";
}

MemberRead read_member(const fs::path& zip) {
  auto reader = ZipReader::open(zip, 10);
  if (!reader) return {"", reader.error(), std::nullopt};
  auto entry = reader.value().next();
  if (!entry || !entry.value()) return {"", entry ? "no entry" : entry.error(), std::nullopt};
  MemberRead read;
  for (;;) {
    auto block = reader.value().read_block();
    if (!block) return {"", block.error(), reader.value().data_fault()};
    if (!block.value()) return read;
    read.data.append(**block);
  }
}

// A member's decoder is set up only for the memory the member could need:
// what its method's header asks for (an LZMA dictionary, a PPMd model) is
// read from its data first, and an LZMA member asking for more than its
// stated size, or than 64 MiB where that is more, or than 1 GiB whatever its
// size, is refused before anything is set up for it. A PPMd model may be as
// large as its format allows (256 MiB) on any size: 7-Zip sizes it by its
// level. XZ, whose every block states a dictionary of its own, is refused by
// its method, and so is a method the library has no decoder for, named.
// Zstd's decoder refuses a window past 128 MiB itself.
TEST(ZipReader, AMembersDecoderIsSetUpOnlyForMemoryItCouldNeed) {
  TempDir dir;
  using Method = ZipWriter::Method;
  const std::string data = "data of the member, not much of it, but compressed all the same\n";
  const uint32_t crc = testing::zip_crc(data);
  const auto stated = static_cast<uint32_t>(data.size());
  const std::string lzma = testing::lzma_packed(data);
  auto member = [&](Method method, const std::string& packed, uint32_t size) {
    return ZipWriter().packed("m.bin", method, packed, crc, size).bytes();
  };
  auto link = [&](Method method, const std::string& packed) {
    return ZipWriter().packed("m.bin", method, packed, crc, stated).mode(0120777).bytes();
  };
  auto with_dictionary = [&](uint32_t dictionary, uint32_t size) {
    return member(Method::Lzma, testing::with_lzma_dictionary(lzma, dictionary), size);
  };
  const MemberRead read_whole{data, "", std::nullopt};
  auto asks = [](const char* size) {
    return MemberRead{"", std::string("needs ") + size + " of memory to unpack, more than the launcher allows",
                      ZipDataFault::needs_too_much_memory};
  };
  auto not_unpacked = [](const std::string& method) {
    return MemberRead{"", "compressed with " + method + ", which the launcher doesn't unpack",
                      ZipDataFault::unsupported_method};
  };
  auto method = [](int number) { return static_cast<Method>(number); };
  const MemberRead damaged{"", "", ZipDataFault::damaged};  // in the library's words, whatever they are
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* what;
    std::string zip;
    MemberRead read;
    // The largest block set up: zstd's 128 MiB window, 80 MiB of LZMA, or
    // the PPMd model a row asks for.
    size_t largest = 160 * kMiB;
  } cases[] = {
      {"LZMA, its dictionary as its encoder stated it", member(Method::Lzma, lzma, stated), read_whole},
      {"LZMA stating a dictionary of 64 MiB", with_dictionary(64u << 20, stated), read_whole},
      {"LZMA stating a dictionary of 64 MiB and 1 byte", with_dictionary((64u << 20) + 1, stated), asks("65 MiB")},
      {"LZMA stating a dictionary of 4 GiB less 64 KiB", with_dictionary(0xFFFF0000u, stated), asks("4 GiB")},
      {"LZMA stating a dictionary of 4 GiB less 64 KiB, method 270 in its local header (the library takes the low byte)",
       [&] {
         std::string zip = with_dictionary(0xFFFF0000u, stated);
         zip[9] = '\x01';  // the first local header's method: 14 + 256
         return zip;
       }(),
       asks("4 GiB")},
      {"LZMA stating 80 MiB of data and a dictionary as large", with_dictionary(80u << 20, 80u << 20), damaged},
      {"LZMA stating 2 GiB of data and a dictionary of 1 GiB and 1 byte", with_dictionary((1u << 30) + 1, 2u << 30),
       asks("1025 MiB")},
      // Set up, then fed data that isn't PPMd's: in the library's words.
      {"PPMd asking for a model of 64 MiB", member(Method::Ppmd, testing::ppmd_head(64) + data, stated), damaged},
      {"PPMd asking for a model of 128 MiB on a small stated size (7-Zip's -mx=8 and -mx=9)",
       member(Method::Ppmd, testing::ppmd_head(128) + data, stated), damaged},
      {"PPMd asking for the format's largest model, 256 MiB, on a small stated size",
       member(Method::Ppmd, testing::ppmd_head(256) + data, stated), damaged, 272 * kMiB},
      {"XZ", member(Method::Xz, testing::xz_packed(data), stated), not_unpacked("XZ")},
      {"Deflate64 (7-Zip's -mm=Deflate64)", member(method(9), testing::deflate_packed(data), stated),
       not_unpacked("Deflate64")},
      {"Implode", member(method(6), data, stated), not_unpacked("Implode")},
      {"Deflate64, method 265 in its local header (the library takes the low byte)",
       [&] {
         std::string zip = member(method(9), testing::deflate_packed(data), stated);
         zip[9] = '\x01';
         return zip;
       }(),
       not_unpacked("Deflate64")},
      {"a method no one knows", member(method(77), data, stated), not_unpacked("an unknown method (77)")},
      {"zstd with a window of 128 MiB", member(Method::Zstd, testing::zstd_frame(27, data), stated), read_whole},
      {"zstd with a window of 2 GiB", member(Method::Zstd, testing::zstd_frame(31, data), stated), damaged},
      // The library decodes a link's target as it reads the link's header.
      {"a link, its target LZMA with the dictionary its encoder stated", link(Method::Lzma, lzma), MemberRead{}},
      {"a link, its target LZMA stating a dictionary of 4 GiB less 64 KiB",
       link(Method::Lzma, testing::with_lzma_dictionary(lzma, 0xFFFF0000u)),
       {"", "a link target needs 4 GiB of memory to unpack, more than the launcher allows", std::nullopt}},
      {"a link, its target XZ", link(Method::Xz, testing::xz_packed(data)),
       {"", "a link target is compressed with XZ, which the launcher doesn't unpack", std::nullopt}},
      {"a link, its target Deflate64", link(method(9), testing::deflate_packed(data)),
       {"", "a link target is compressed with Deflate64, which the launcher doesn't unpack", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::AllocationWatch watch;
    MemberRead read = read_member(dir.write("m.zip", c.zip));
    if (c.read.fault == ZipDataFault::damaged && c.read.error.empty()) read.error.clear();
    EXPECT_EQ(read, c.read);
    // Nothing near what was asked past the member's need was set up.
    if (testing::AllocationWatch::available()) {
      EXPECT_LT(watch.largest(), c.largest);
    }
  }
}

// Read past its cap when the caller takes its first records, a directory
// gives the entries of those records, with their data, and nothing of the
// rest; the same wherever the zip lies in its file and whichever end
// records state its directory. One within the cap is read whole.
TEST(ZipReader, ADirectoryPastTheCapGivesItsFirstRecordsWhenAsked) {
  TempDir dir;
  constexpr size_t kEntries = 300;
  constexpr size_t kCap = 100;
  ZipWriter writer;
  char name[16];
  for (size_t i = 0; i < kEntries; ++i) {
    std::snprintf(name, sizeof name, "%05zu", i);
    writer.file(name, name, i % 2 == 0 ? ZipWriter::Method::Stored : ZipWriter::Method::Deflated);
  }
  const std::string honest = writer.bytes();
  const struct Form {
    const char* what;
    std::string bytes;
  } forms[] = {
      {"a zip", honest},
      {"a zip after other bytes", "#!/bin/sh\nexit 0\n" + honest},
      {"a zip of zip64 end records", testing::as_zip64(honest)},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    const fs::path zip = dir.write("many.zip", form.bytes);
    for (size_t cap : {kCap, kEntries}) {
      auto reader = ZipReader::open(zip, cap, ZipOverCap::read_first);
      ASSERT_TRUE(reader.ok()) << reader.error();
      std::vector<std::string> names;
      for (;;) {
        auto entry = reader.value().next();
        ASSERT_TRUE(entry.ok()) << entry.error();
        if (!entry.value()) break;
        std::string read;
        for (;;) {
          auto block = reader.value().read_block();
          ASSERT_TRUE(block.ok()) << (*entry)->name << ": " << block.error();
          if (!block.value()) break;
          read.append(**block);
        }
        EXPECT_EQ(read, (*entry)->name);
        names.push_back((*entry)->name);
      }
      ASSERT_EQ(names.size(), cap);
      EXPECT_EQ(names.back(), cap == kCap ? "00099" : "00299");
      EXPECT_EQ(reader.value().directory_cut(), cap < kEntries);
      EXPECT_FALSE(reader.value().entry_cap_passed());
    }
  }
}

TEST(TreeWriter, OnlyPlainPiecesAndPathsTheSystemCanName) {
  TempDir dir;
  auto tree = TreeWriter::open(dir.path());
  ASSERT_TRUE(tree.ok()) << tree.error();
  const std::string invalid = "Invalid argument (os error 22)";
  struct Case {
    std::vector<std::string_view> pieces;
    std::string error;
  } cases[] = {
      {{"a", ".."}, (dir / "a/..").string() + ": " + invalid},
      {{"."}, (dir / ".").string() + ": " + invalid},
      {{"a", ""}, (dir / "a").string() + "/: " + invalid},
      {{"a/b"}, (dir / "a/b").string() + ": " + invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.value().create_file(c.pieces, false).error(), c.error);

  std::string piece(200, 'p');
  std::vector<std::string_view> deep(PATH_MAX / 200 + 1, piece);
  auto too_long = tree.value().make_folder(deep);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().ends_with(": File name too long (os error 36)")) << too_long.error();
  EXPECT_LE(too_long.error().size(), 400u);
  EXPECT_FALSE(fs::exists(dir / piece));

  auto made = tree.value().create_file({"x", "y", "run.sh"}, true);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made.value().write("#!/bin/sh\n").ok());
  ASSERT_TRUE(made.value().close().ok());
  EXPECT_EQ(fs::status(dir / "x/y/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// The pieces of PATH, split at each "/"; they live as long as PATH.
std::vector<std::string_view> pieces_of(const std::string& path) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start < path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    pieces.push_back(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Makes the empty file PATH with TREE; false when it could not.
bool make_empty(TreeWriter& tree, const std::string& path) {
  auto made = tree.create_file(pieces_of(path), false);
  return made.ok() && made.value().close().ok();
}

std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Files in one folder 1,000 deep cost what the same files one deep do,
// besides the one walk down to their folder (at most 4 calls a folder: a
// look, a make, an open and a check).
TEST(TreeWriter, ADeepTreeCostsWhatAShallowOneDoes) {
  TempDir dir;
  constexpr size_t kFiles = 200, kDepth = 1000;
  auto calls_for = [&](const std::string& name, size_t depth) {
    auto tree = TreeWriter::open(dir.mkdir(name));
    EXPECT_TRUE(tree.ok()) << tree.error();
    const std::string folder = repeated("a/", depth);
    for (size_t i = 0; i < kFiles; ++i) EXPECT_TRUE(make_empty(tree.value(), folder + std::to_string(i))) << name;
    EXPECT_TRUE(fs::exists(dir / name / folder / std::to_string(kFiles - 1))) << name;
    const size_t written = tree.value().folder_calls();
    // The check at the end: a few calls a folder, none a file.
    EXPECT_TRUE(tree.value().check_folders_in_place().ok()) << name;
    EXPECT_LE(tree.value().folder_calls() - written, 4 * depth) << name;
    return written;
  };
  const size_t shallow = calls_for("shallow", 1);
  const size_t deep = calls_for("deep", kDepth);
  EXPECT_LE(shallow, 4u);
  EXPECT_LE(deep, shallow + 4 * kDepth) << "shallow " << shallow;
}

// After a file 1,000 folders deep, each next path costs what it changes
// from the last one, never a walk down from the top again.
TEST(TreeWriter, EachPathCostsWhatItChangesFromTheLastOne) {
  TempDir dir;
  auto tree = TreeWriter::open(dir.path());
  ASSERT_TRUE(tree.ok()) << tree.error();
  const std::string above = repeated("a/", 999);
  const std::string deep = above + "a/";
  ASSERT_TRUE(make_empty(tree.value(), deep + "first"));
  struct Case {
    std::string path;
    size_t most_calls;
  } cases[] = {
      {deep + "beside", 0},
      {"at-the-top", 0},
      {deep + "after-the-top", 0},
      {above + "b/in-a-new-sibling", 6},
      {deep + "back-in-its-folder", 4},
      {deep + "c/d/two-new-below", 8},
      {deep + "up-two-again", 4},
      {"a/e/near-the-top", 6},
  };
  for (const Case& c : cases) {
    const size_t before = tree.value().folder_calls();
    ASSERT_TRUE(make_empty(tree.value(), c.path)) << c.path.substr(c.path.size() - 30);
    EXPECT_LE(tree.value().folder_calls() - before, c.most_calls) << c.path.substr(c.path.size() - 30);
  }
  EXPECT_TRUE(fs::exists(dir / above / "b/in-a-new-sibling"));
  EXPECT_TRUE(fs::exists(dir / deep / "c/d/two-new-below"));
}

// The writer keeps the folder it reached open, not its path: a folder
// swapped for a link between two files is never entered through the link,
// and one moved away is not taken for its old place when the writer climbs.
TEST(TreeWriter, AFolderSwappedForALinkBetweenFilesIsNeverFollowed) {
  TempDir dir;
  const fs::path out = dir.mkdir("out");
  const fs::path outside = dir.mkdir("outside");
  auto tree = TreeWriter::open(out);
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_TRUE(make_empty(tree.value(), "a/b/first"));
  fs::rename(out / "a/b", out / "moved");
  fs::create_directory_symlink(outside, out / "a/b");

  EXPECT_TRUE(make_empty(tree.value(), "a/b/second"));  // into the folder it had reached
  EXPECT_TRUE(make_empty(tree.value(), "a/c/third"));   // up from there is not a/: walked from the top
  auto through = tree.value().create_file({"a", "b", "fourth"}, false);
  EXPECT_FALSE(through.ok());
  EXPECT_TRUE(through.error().starts_with((out / "a/b").string() + ": ")) << through.error();
  EXPECT_TRUE(testing::names_in(outside).empty());
  EXPECT_EQ(testing::names_in(out / "moved"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(fs::exists(out / "a/c/third"));
}

// A folder the writer reached and that was moved away between two entries
// took the files written into it along: the next walk to its place, or the
// check at the end, fails naming where it stood; the tree is never told whole
// without them.
TEST(TreeWriter, AFolderMovedAwayBetweenEntriesFailsTheTree) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;  // the entries written before the move and after it
    std::function<void(const fs::path& out, const fs::path& away)> move;
    std::string moved;  // the folder the failure names, below the tree; empty: no failure
  } cases[] = {
      {"the last folder reached", {"a/b/first"}, {"a/b/second"},
       [](const fs::path& out, const fs::path& away) { fs::rename(out / "a/b", away); }, "a/b"},
      {"a folder above it", {"a/b/c/first"}, {"a/b/c/second", "a/b/d/third"},
       [](const fs::path& out, const fs::path& away) { fs::rename(out / "a", away); }, "a"},
      {"a folder left before", {"a/b/first", "a/c/second"}, {"a/c/third"},
       [](const fs::path& out, const fs::path& away) { fs::rename(out / "a/b", away); }, "a/b"},
      {"another folder in its place", {"a/b/first"}, {"x/top", "a/b/second"},
       [](const fs::path& out, const fs::path& away) {
         fs::rename(out / "a/b", away);
         fs::create_directory(out / "a/b");
       },
       "a/b"},
      {"moved and put back", {"a/b/first"}, {"a/b/second"},
       [](const fs::path& out, const fs::path& away) {
         fs::rename(out / "a", away);
         fs::rename(away, out / "a");
       },
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path out = dir.mkdir("out");
    auto tree = TreeWriter::open(out);
    ASSERT_TRUE(tree.ok()) << tree.error();
    for (const std::string& path : c.before) ASSERT_TRUE(make_empty(tree.value(), path)) << c.name;
    c.move(out, dir / "away");
    Status written = Status::success();
    for (const std::string& path : c.after) {
      auto made = tree.value().create_file(pieces_of(path), false);
      written = made ? made.value().close() : Status::failure(made.error());
      if (!written) break;
    }
    if (written) written = tree.value().check_folders_in_place();
    if (c.moved.empty()) {
      EXPECT_TRUE(written.ok()) << c.name << ": " << written.error();
      EXPECT_TRUE(fs::exists(out / "a/b/second")) << c.name;
      continue;
    }
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(written.error(), (out / c.moved).string() + ": " + std::string(kFolderMovedAway)) << c.name;
  }
}

}  // namespace
}  // namespace tarn::platform
