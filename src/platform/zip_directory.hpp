// A look of our own at a zip's central directory, done before the archive
// library reads it, the way that library finds and walks it in a zip read
// from a file: the end record searched for in the file's last 16 KiB (the
// last one there, a zip64 locator just before it taking precedence), the
// first record at or after the offset it states, then record after record
// until an end record.
//
// It tells what the library would keep in memory (one record for each met)
// before the library is let near it, and what the library hides: an entry
// whose stated Unix mode is a FIFO comes out of it as a plain file.
//
// Bounded: at most MAX_RECORDS + 1 records are walked, through a window of
// about two 64 KiB blocks; nothing but the FIFO entries' offsets is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

struct ZipDirectory {
  bool found = false;          // its first record or end record was found
  uint64_t stated_offset = 0;  // where the end record says the directory begins
  uint64_t begin = 0;          // the first record: the first signature at or after stated_offset
  uint64_t end = 0;            // just past the last record walked
  size_t records = 0;          // records walked (MAX_RECORDS + 1 at most)
  bool cap_passed = false;     // more than MAX_RECORDS records
  // Where the local headers of the entries stated as FIFOs begin, as the
  // library reckons them (a zip with bytes before its first entry moves
  // them all), ascending.
  std::vector<uint64_t> fifo_headers;
};

// Puts up to SIZE bytes of the file from OFFSET into OUT (fewer at its end);
// false when the file can't be read.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string& out)>;

// The directory of the zip of FILE_SIZE bytes READ_AT reads; absent when
// there is no end record the library would take (save one at the file's
// very start, which the library misses: a zip of no entries). A walk that meets a damaged
// record ends there, with what it counted so far.
std::optional<ZipDirectory> find_zip_directory(uint64_t file_size, const ReadAt& read_at, size_t max_records);

// True when the bytes HEADER (read at a FIFO entry's offset) are a local
// header whose entry's data begins at DATA_OFFSET, that header starting at
// HEADER_OFFSET: the entry the library gave is the one the directory states
// as a FIFO.
bool local_header_ends_at(const std::string& header, uint64_t header_offset, uint64_t data_offset);

// The bytes local_header_ends_at needs.
inline constexpr size_t kLocalHeaderBytes = 30;

}  // namespace tarn::platform
