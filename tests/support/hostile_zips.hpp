// Zips that state what an honest writer never would, made from an honest
// zip of ZipWriter: each way the archive library can be told an entry is a
// FIFO (which it then hands out as an empty plain file), and zip64 records
// pointing near the top of the 64-bit range, far past the file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zip_writer.hpp"

namespace tarn::testing {

namespace hostile_zip_bytes {
inline void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline uint64_t get(const std::string& in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes; i-- > 0;) value = value << 8 | static_cast<uint8_t>(in.at(at + static_cast<size_t>(i)));
  return value;
}
constexpr size_t kEndRecordBytes = 22;

// The end record of ZIP, which ZipWriter writes last, with no comment.
inline size_t end_record_at(const std::string& zip) {
  if (zip.size() < kEndRecordBytes || zip.compare(zip.size() - kEndRecordBytes, 4, "PK\5\6") != 0) {
    throw std::runtime_error("no end record at the zip's end");
  }
  return zip.size() - kEndRecordBytes;
}
}  // namespace hostile_zip_bytes

// The 0x6C78 extra field stating the external attributes EXTERNAL, and the
// "made by" system MADE_BY when given.
inline std::string attributes_field(std::optional<uint8_t> made_by, uint32_t external) {
  using hostile_zip_bytes::put;
  std::string data(1, static_cast<char>(made_by ? 1 | 4 : 4));
  if (made_by) put(data, uint64_t{*made_by} << 8, 2);
  put(data, external, 4);
  std::string field;
  put(field, 0x6C78, 2);
  put(field, data.size(), 2);
  return field + data;
}

// ZIP with a zip64 locator of disk 0 and 1 disk pointing at END64_OFFSET
// just before its end record.
inline std::string with_zip64_locator(std::string zip, uint64_t end64_offset) {
  using hostile_zip_bytes::put;
  std::string locator = "PK\6\7";
  put(locator, 0, 4);
  put(locator, end64_offset, 8);
  put(locator, 1, 4);
  return zip.insert(hostile_zip_bytes::end_record_at(zip), locator);
}

// ZIP as a zip64 writer makes it: a zip64 end record stating its directory
// at DIRECTORY_OFFSET (the true one unless given) and its locator before
// the end record, whose counts, size and offset give way to them.
inline std::string as_zip64(std::string zip, std::optional<uint64_t> directory_offset = std::nullopt) {
  using hostile_zip_bytes::get;
  using hostile_zip_bytes::put;
  const size_t end_at = hostile_zip_bytes::end_record_at(zip);
  const uint64_t entries = get(zip, end_at + 10, 2);
  std::string end64 = "PK\6\6";
  put(end64, 44, 8);  // the size of what follows
  put(end64, 45, 2);
  put(end64, 45, 2);
  put(end64, 0, 4);
  put(end64, 0, 4);
  put(end64, entries, 8);
  put(end64, entries, 8);
  put(end64, get(zip, end_at + 12, 4), 8);
  put(end64, directory_offset.value_or(get(zip, end_at + 16, 4)), 8);
  std::string end = zip.substr(end_at);
  for (size_t at : {8, 10}) end.replace(at, 2, "\xFF\xFF");
  end.replace(12, 8, std::string(8, '\xFF'));
  return with_zip64_locator(zip.substr(0, end_at) + end64 + end, end_at);
}

// ZIP moved 22 bytes on, with a decoy end record where its end record says
// its directory begins, just before the real directory: a walk that starts
// at the stated offset meets the decoy and sees no entries, while the
// library, starting at the end record's position less the directory's
// size, reads them all (each offset corrected by the 22 bytes).
inline std::string behind_decoy_end_record(const std::string& zip) {
  using hostile_zip_bytes::get;
  using hostile_zip_bytes::put;
  const size_t end_at = hostile_zip_bytes::end_record_at(zip);
  const size_t directory_at = get(zip, end_at + 16, 4);
  const std::string decoy = "PK\5\6" + std::string(18, '\0');
  std::string end = zip.substr(end_at);
  std::string offset;
  put(offset, directory_at + decoy.size(), 4);
  end.replace(16, 4, offset);
  return std::string(decoy.size(), 'x') + zip.substr(0, directory_at) + decoy +
         zip.substr(directory_at, end_at - directory_at) + end;
}

struct HostileZip {
  std::string what;
  std::string bytes;
};

// ZIP with one more entry, an empty file NAME, stated a FIFO in each way the
// library takes a mode besides the plain one (a Unix mode in the central
// record's external attributes).
inline std::vector<HostileZip> fifo_forms(const ZipWriter& zip, const std::string& name) {
  constexpr uint32_t kFifo = 010644u << 16;
  return {
      {"a FIFO in the central 0x6C78 field of an entry made by DOS",
       ZipWriter(zip).file(name, "").made_by(0).extra("", attributes_field(3, kFifo)).bytes()},
      {"a FIFO in the local 0x6C78 field", ZipWriter(zip).file(name, "").extra(attributes_field(3, kFifo), "").bytes()},
      {"a FIFO in the local 0x6C78 field of an entry made by 10",
       ZipWriter(zip).file(name, "").made_by(10).local_system(3).extra(attributes_field(std::nullopt, kFifo), "").bytes()},
      {"a FIFO in the external attributes behind a decoy end record",
       behind_decoy_end_record(ZipWriter(zip).file(name, "").mode(010644).bytes())},
  };
}

}  // namespace tarn::testing
