#include "platform/zip_directory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/zip_reader.hpp"
#include "support/hostile_zips.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipWriter;

constexpr size_t kCap = 8;

// The check a record states of DATA.
uint32_t crc_of(std::string_view data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The walk over BYTES in memory; every read it asks for must begin inside them.
std::optional<ZipDirectory> walk(const std::string& bytes, size_t cap = kCap) {
  return find_zip_directory(bytes.size(), [&](uint64_t offset, size_t size, std::string& out) {
    EXPECT_LE(offset, bytes.size());
    out = offset <= bytes.size() ? bytes.substr(static_cast<size_t>(offset), size) : std::string();
    return true;
  }, cap);
}

// A field of a record: where it is and how many bytes it takes.
struct Field {
  std::string what;
  size_t at;
  int bytes;
};

uint64_t get(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = value << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  return value;
}

void put(std::string& out, size_t at, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Every field after the signature of the end record, the zip64 locator and
// end record, and each directory record of the zip64 ZIP.
std::vector<Field> fields_of(const std::string& zip) {
  std::vector<Field> fields;
  auto add = [&](const std::string& record, size_t at, std::vector<std::pair<size_t, int>> layout) {
    for (auto [offset, bytes] : layout) fields.push_back({record + "+" + std::to_string(offset), at + offset, bytes});
  };
  const size_t end = zip.size() - 22;
  const size_t locator = end - 20;
  const size_t end64 = get(zip, locator + 8, 8);
  add("end record", end, {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}});
  add("locator", locator, {{4, 4}, {8, 8}, {16, 4}});
  add("zip64 end record", end64, {{4, 8}, {12, 2}, {14, 2}, {16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}});
  size_t record = get(zip, end64 + 48, 8);
  for (int n = 0; zip.compare(record, 4, "PK\1\2") == 0; ++n) {
    add("record " + std::to_string(n), record,
        {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2},
         {34, 2}, {36, 2}, {38, 4}, {42, 4}});
    record += 46 + get(zip, record + 28, 2) + get(zip, record + 30, 2) + get(zip, record + 32, 2);
  }
  return fields;
}

// Each field of an honest zip64's end records and directory set in turn to
// 0, its largest value and values about the file's size and the top bit:
// the walk never asks for a byte outside the file nor passes its cap, and
// the reader reads the zip or refuses it, giving no plain file the walk
// did not place.
TEST(ZipDirectory, EveryFieldOfTheEndRecordsAndTheDirectoryMutated) {
  TempDir dir;
  const std::string zip = testing::as_zip64(ZipWriter()
                                                .file("big.bin", std::string(70 << 10, 'b'))
                                                .file("a", "x")
                                                .extra("", testing::attributes_field(3, 0100644u << 16))
                                                .folder("f")
                                                .bytes());
  const auto fields = fields_of(zip);
  ASSERT_EQ(fields.size(), 7u + 3 + 9 + 3 * 16);
  size_t read_whole = 0;
  for (const Field& field : fields) {
    const uint64_t max = field.bytes == 8 ? UINT64_MAX : (uint64_t{1} << (8 * field.bytes)) - 1;
    const uint64_t values[] = {0, 1, max, max - 1, max - 15, max / 2 + 1, zip.size() - 1, zip.size(), zip.size() + 1,
                               get(zip, field.at, field.bytes) + 1};
    for (uint64_t value : values) {
      SCOPED_TRACE(field.what + " = " + std::to_string(value & max));
      std::string mutated = zip;
      put(mutated, field.at, field.bytes, value);
      auto directory = walk(mutated);
      size_t placed = 0;
      if (directory) {
        EXPECT_LE(directory->records, kCap + 1);
        EXPECT_LE(directory->entries.size(), kCap);
        placed = directory->entries.size();
      }
      auto reader = ZipReader::open(dir.write("m.zip", mutated), kCap);
      if (!reader) continue;
      size_t files = 0;
      bool whole = true;
      for (;;) {
        auto entry = reader.value().next();
        if (!entry || !entry.value()) {
          whole = entry.ok();
          break;
        }
        if ((*entry)->kind == ZipEntryKind::file) ++files;
        for (auto block = reader.value().read_block(); block.ok() && block.value();) block = reader.value().read_block();
      }
      EXPECT_LE(files, placed);
      read_whole += whole ? 1 : 0;
    }
  }
  EXPECT_GT(read_whole, fields.size());  // many a field is one the library does not check
}

// The walk starts where the library starts, the end record's position less
// the directory's size, whatever the stated offset: it meets no decoy end
// record there, and finds the directory of a zip after other bytes.
TEST(ZipDirectory, FoundWhereTheLibraryFindsIt) {
  const std::string honest = ZipWriter().file("a", "x").file("pipe", "").mode(010644).bytes();
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t moved;  // how far every local header lies past the offset its record states
  } cases[] = {
      {"an honest zip", honest, 0},
      {"a zip after 1000 other bytes", std::string(1000, 'x') + honest, 1000},
      {"a decoy end record at the stated offset", testing::behind_decoy_end_record(honest), 22},
  };
  for (const auto& c : cases) {
    auto directory = walk(c.bytes);
    ASSERT_TRUE(directory && directory->found) << c.what;
    EXPECT_EQ(directory->records, 2u) << c.what;
    ASSERT_EQ(directory->entries.size(), 2u) << c.what;
    EXPECT_EQ(directory->entries[0], (ZipDirectoryEntry{c.moved, 0100644, crc_of("x")})) << c.what;
    EXPECT_TRUE(is_fifo_mode(directory->entries[1].mode)) << c.what;
    EXPECT_EQ(directory->begin - directory->stated_offset, c.moved) << c.what;
  }
}

// Records of long names, the directory far larger than the walk's window
// on the file: each entry is where its local header is.
TEST(ZipDirectory, RecordsAcrossTheWindowsEdges) {
  ZipWriter writer;
  for (int i = 0; i < 60; ++i) writer.file(std::to_string(i) + "/" + std::string(3800, 'a'), "x");
  const std::string zip = writer.bytes();
  std::vector<ZipDirectoryEntry> headers;
  for (size_t at = zip.find("PK\3\4"); at != std::string::npos; at = zip.find("PK\3\4", at + 1)) {
    headers.push_back({at, 0100644, crc_of("x")});
  }
  auto directory = walk(zip, 100);
  ASSERT_TRUE(directory);
  EXPECT_FALSE(directory->damaged);
  EXPECT_EQ(directory->entries, headers);
}

// Offsets near the top of the 64-bit range, with the file larger than the
// walk's window: the zip is damaged, and nothing outside it is read.
TEST(ZipDirectory, OffsetsPastTheFileAreDamage) {
  const std::string honest = ZipWriter().file("big.bin", std::string(1 << 20, 'b')).file("a", "x").bytes();
  const std::string cases[] = {
      testing::with_zip64_locator(honest, UINT64_MAX - 15),
      testing::with_zip64_locator(honest, UINT64_MAX - 55),
      testing::as_zip64(honest, UINT64_MAX - 1),
      testing::as_zip64(honest, uint64_t{1} << 63),
  };
  for (const auto& bytes : cases) {
    auto directory = walk(bytes);
    ASSERT_TRUE(directory);
    EXPECT_TRUE(directory->damaged);
    EXPECT_TRUE(directory->entries.empty());
  }
  auto zip64 = walk(testing::as_zip64(honest));
  ASSERT_TRUE(zip64);
  EXPECT_FALSE(zip64->damaged);
  EXPECT_EQ(zip64->entries.size(), 2u);
}

// The library keeps one entry of each local header offset and gives them in
// the order of those offsets; the walk's entries follow it.
TEST(ZipDirectory, EntriesInTheLibrarysOrder) {
  std::string zip = ZipWriter().file("a", "x").file("b", "y").file("c", "z").bytes();
  const size_t end = zip.size() - 22;
  size_t record = get(zip, end + 16, 4);
  const uint64_t offsets[] = {0x80000000, 31, 31};  // after the correction of 0: as stated
  for (uint64_t offset : offsets) {
    put(zip, record + 42, 4, offset);
    record += 46 + get(zip, record + 28, 2);
  }
  auto directory = walk(zip);
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), 2u);
  EXPECT_EQ(directory->entries[0].header_offset, 31u);
  EXPECT_EQ(directory->entries[1].header_offset, 0x80000000u);
  EXPECT_TRUE(directory->damaged);  // 0x80000000 lies past the file
}

}  // namespace
}  // namespace tarn::platform
