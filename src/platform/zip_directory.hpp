// A look of our own at a zip's central directory, done before the archive
// library reads it, the way that library finds and walks it in a zip read
// from a file: the end record searched for in the file's last 16 KiB (the
// last one there, a zip64 locator just before it taking precedence), the
// first record at or after the place the library starts from (the end
// record's position less the directory's stated size, or a zip64 end
// record's stated offset), then record after record until an end record.
//
// It tells what the library would keep in memory (one record for each met)
// before the library is let near it, and what the library hides: an entry
// whose mode is a FIFO comes out of it as a plain file. The library takes an
// entry's mode from its central record, that record's 0x6C78 extra field,
// then the local header's system byte and its own 0x6C78 field; the walk
// keeps what the central side states, and entry_mode() adds the local side.
//
// Every offset and size read from the file is checked against the file's
// size before it is used; one that reaches past the file makes the zip
// damaged, never a read outside what was read.
//
// Bounded: at most MAX_RECORDS + 1 records are walked, through a window of
// about two 64 KiB blocks; one small entry is kept for each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// An entry of the directory as the library will give it.
struct ZipDirectoryEntry {
  uint64_t header_offset = 0;  // where its local header begins, as the library reckons it
  uint16_t mode = 0;           // the mode its central record and extra field state, as the library reads them
  uint32_t crc = 0;            // the check of its data its central record states, the one the library holds it to
  bool operator==(const ZipDirectoryEntry&) const = default;
};

struct ZipDirectory {
  bool found = false;          // its first record or end record was found
  bool damaged = false;        // an offset or size it states reaches past the file
  uint64_t stated_offset = 0;  // where the end record says the directory begins
  uint64_t search_from = 0;    // where the library starts looking for the first record
  uint64_t begin = 0;          // the first record: the first signature at or after search_from
  uint64_t end = 0;            // just past the last record walked
  size_t records = 0;          // records walked (MAX_RECORDS + 1 at most)
  bool cap_passed = false;     // more than MAX_RECORDS records
  // The entries in the order the library gives them: by local header offset
  // (read as a signed number), the first record of an offset standing for
  // every later one of the same offset.
  std::vector<ZipDirectoryEntry> entries;
};

// Puts up to SIZE bytes of the file from OFFSET into OUT (fewer at its end);
// false when the file can't be read.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string& out)>;

// The directory of the zip of FILE_SIZE bytes READ_AT reads; absent when
// there is no end record the library would take (save one at the file's
// very start, which the library misses: a zip of no entries). A walk that
// meets a damaged record ends there, with what it counted so far.
std::optional<ZipDirectory> find_zip_directory(uint64_t file_size, const ReadAt& read_at, size_t max_records);

// The most bytes a local header takes: its 30 fixed bytes, a name and an
// extra field of up to 65,535 bytes each.
inline constexpr size_t kLocalHeaderFixedBytes = 30;
inline constexpr uint64_t kLocalHeaderMaxBytes = kLocalHeaderFixedBytes + 2 * 65'535;

// The whole size of the local header that FIXED begins (its first 30 bytes
// at least): the fixed bytes, its name and its extra field. Absent when
// FIXED is not a local header's start.
std::optional<size_t> local_header_size(std::string_view fixed);

// The mode the library gives ENTRY once it has read HEADER, the entry's whole
// local header (from its signature to the entry's data): the central mode,
// unless the header's system byte and 0x6C78 field state another. Absent when
// HEADER is not exactly one local header.
std::optional<uint16_t> entry_mode(const ZipDirectoryEntry& entry, std::string_view header);

// True when MODE is a FIFO's, which the library gives as a plain file.
bool is_fifo_mode(uint16_t mode);

// True when MODE is a symbolic link's, whose target the library reads (and
// decodes) with the entry's header.
bool is_link_mode(uint16_t mode);

}  // namespace tarn::platform
