#include "platform/zip_directory.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/le_bytes.hpp"

namespace tarn::platform {
namespace {

constexpr size_t kWindowBytes = size_t{64} << 10;
constexpr size_t kTailBytes = size_t{16} << 10;  // where the library looks for the end record
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kLocatorBytes = 20;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kZip64EndMostBytes = 16384;  // the largest zip64 end record the library takes
constexpr size_t kRecordBytes = 46;
constexpr size_t kLocalBytes = kLocalHeaderFixedBytes;
constexpr uint32_t kUnixSystem = 3;
constexpr uint32_t kDosSystem = 0;
constexpr uint16_t kTypeBits = 0170000;
constexpr uint16_t kFifoType = 0010000;
constexpr uint16_t kLinkType = 0120000;
constexpr uint16_t kFolderType = 0040000;
constexpr uint16_t kFileType = 0100000;
constexpr uint32_t kNoValue = 0xFFFFFFFF;  // a 32-bit value given in the zip64 extra field instead

constexpr std::string_view kRecordSignature("PK\1\2", 4);
constexpr std::string_view kEndSignature("PK\5\6", 4);
constexpr std::string_view kZip64EndSignature("PK\6\6", 4);
constexpr std::string_view kLocatorSignature("PK\6\7", 4);
constexpr std::string_view kLocalSignature("PK\3\4", 4);

// A window on the file: the bytes of [offset, offset + size) on demand.
class Window {
 public:
  Window(uint64_t file_size, const ReadAt& read_at) : file_size_(file_size), read_at_(read_at) {}

  // The SIZE bytes at OFFSET, or nothing when the file holds fewer there;
  // valid until the next call, which may move the window.
  std::optional<LeBytes> at(uint64_t offset, size_t size) {
    if (!holds(offset, size)) {
      if (offset > file_size_ || size > file_size_ - offset) return std::nullopt;
      start_ = offset;
      // Read into new memory: a view of the old window kept by mistake is
      // then a use after free that a checked build stops on, not stale bytes.
      std::string fresh;
      if (!read_at_(offset, std::max(size, kWindowBytes), fresh)) fresh.clear();
      bytes_ = std::move(fresh);
      if (!holds(offset, size)) return std::nullopt;
    }
    return LeBytes(bytes_).sub(offset - start_, size);
  }

  uint64_t file_size() const { return file_size_; }

 private:
  bool holds(uint64_t offset, size_t size) const { return offset >= start_ && LeBytes(bytes_).has(offset - start_, size); }

  uint64_t file_size_;
  const ReadAt& read_at_;
  uint64_t start_ = 0;
  std::string bytes_;
};

// What the library makes of an entry as it reads its records and their
// extra fields in turn.
struct EntryState {
  uint32_t system = 0;  // the system the entry was made by
  uint16_t mode = 0;
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  uint64_t header = 0;  // the local header's offset
};

// The mode external attributes EXTERNAL state for an entry made by SYSTEM.
uint16_t mode_from(uint32_t system, uint32_t external) {
  if (system == kUnixSystem) return static_cast<uint16_t>(external >> 16);
  if (system != kDosSystem) return 0;
  uint16_t mode = (external & 0x10) != 0 ? kFolderType | 0775 : kFileType | 0664;
  if ((external & 0x01) != 0) mode &= 0555;  // read-only (the library drops the type with it)
  return mode;
}

// The zip64 field (0x0001): the 64-bit values of those the record gives as
// 0xFFFFFFFF, in their order. False where the library refuses it.
bool apply_zip64_field(LeBytes field, EntryState& entry) {
  uint64_t at = 0;
  for (uint64_t* value : {&entry.uncompressed, &entry.compressed, &entry.header}) {
    if (*value != kNoValue) continue;
    auto wide = field.u64(at);
    if (!wide || *wide > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *value = *wide;
    at += 8;
  }
  return true;
}

// The 0x6C78 field: a feature bitmap (the first byte's bits counting; more
// bytes follow while the high bit is set), then the made-by system, the
// internal attributes and the external attributes, each when its bit is set.
void apply_attributes_field(LeBytes field, EntryState& entry) {
  const auto bitmap = field.u8(0);
  if (!bitmap) return;
  uint64_t at = 1;
  for (uint8_t last = *bitmap; (last & 0x80) != 0 && at < field.size(); ++at) last = *field.u8(at);
  if ((*bitmap & 1) != 0) {
    const auto made_by = field.u16(at);
    if (!made_by) return;
    entry.system = *made_by >> 8;
    at += 2;
  }
  if ((*bitmap & 2) != 0) {
    if (!field.has(at, 2)) return;
    at += 2;
  }
  if ((*bitmap & 4) != 0) {
    const auto external = field.u32(at);
    if (!external) return;
    entry.mode = mode_from(entry.system, *external);
  }
}

// Applies the fields of EXTRA in their order, as the library does; false
// where the library refuses the extra data (it then reads nothing at all).
bool apply_extra(LeBytes extra, EntryState& entry) {
  if (extra.size() < 4) return extra.view().find_first_not_of('\0') == std::string_view::npos;
  for (uint64_t at = 0; extra.has(at, 4);) {
    const uint16_t id = *extra.u16(at);
    const auto field = extra.sub(at + 4, *extra.u16(at + 2));
    if (!field) return false;
    at += 4 + field->size();
    if (id == 0x0001 && !apply_zip64_field(*field, entry)) return false;
    if (id == 0x6C78) apply_attributes_field(*field, entry);
  }
  return true;
}

// Where the library would start looking for the directory, and what the
// end records state about it.
struct Stated {
  uint64_t offset = 0;       // the stated offset
  uint64_t search_from = 0;  // where the search starts
  bool damaged = false;
};

// The zip64 end record a locator at LOCATOR points to, as the library checks
// it; nothing when the library would fall back on the end record, and a
// damaged one when the locator points past the file.
std::optional<Stated> zip64_stated(Window& file, LeBytes locator) {
  if (locator.u32(4) != 0u || locator.u32(16) != 1u) return std::nullopt;
  const uint64_t at = *locator.u64(8);
  auto end = file.at(at, kZip64EndBytes);
  if (!end) return Stated{.damaged = true};  // (the library would fall back on the end record)
  const uint64_t size = *end->u64(4) + 12;  // wraps as the library's sum does
  if (size < kZip64EndBytes || size > kZip64EndMostBytes) return std::nullopt;
  if (!file.at(at, size)) return Stated{.damaged = true};
  end = file.at(at, kZip64EndBytes);
  if (end->u32(16) != 0u || end->u32(20) != 0u || end->u64(24) != end->u64(32)) return std::nullopt;
  const uint64_t offset = *end->u64(48);
  return Stated{.offset = offset, .search_from = offset, .damaged = offset > file.file_size()};
}

// Where the directory is by the file's last end record, as the library finds it.
std::optional<Stated> stated_directory(Window& file) {
  const uint64_t tail = std::min<uint64_t>(kTailBytes, file.file_size());
  if (tail < kEndRecordBytes) return std::nullopt;
  const uint64_t tail_at = file.file_size() - tail;
  auto seen = file.at(tail_at, tail);
  if (!seen) return std::nullopt;
  const std::string copy(seen->view());  // the zip64 end record lies elsewhere and moves the window
  const LeBytes bytes(copy);
  for (size_t i = tail - kEndRecordBytes + 1; i-- > 0;) {
    if (!bytes.holds(i, kEndSignature)) continue;
    const LeBytes end = *bytes.sub(i, kEndRecordBytes);
    std::optional<Stated> stated;
    const uint64_t here = tail_at + i;
    const uint32_t offset = *end.u32(16);
    const uint32_t size = *end.u32(12);
    // The library adds the two in 32 bits, wrapping, and takes what it gets.
    if (end.u16(4) == 0u && end.u16(6) == 0u && end.u16(10) == end.u16(8) &&
        static_cast<uint32_t>(offset + size) <= here) {
      stated = Stated{.offset = offset, .search_from = here - size, .damaged = offset > here || size > here};
    }
    if (i >= kLocatorBytes && bytes.holds(i - kLocatorBytes, kLocatorSignature)) {
      if (auto zip64 = zip64_stated(file, *bytes.sub(i - kLocatorBytes, kLocatorBytes))) stated = zip64;
    }
    return stated;  // the last end record decides, whatever it holds
  }
  return std::nullopt;
}

// The first record or end record at or after FROM.
std::optional<uint64_t> first_signature(Window& file, uint64_t from) {
  for (uint64_t at = from; at < file.file_size() && file.file_size() - at >= 4;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, file.file_size() - at));
    auto bytes = file.at(at, size);
    if (!bytes) return std::nullopt;
    const std::string_view seen = bytes->view();
    for (size_t i = seen.find('P'); i != std::string_view::npos; i = seen.find('P', i + 1)) {
      if (bytes->holds(i, kRecordSignature) || bytes->holds(i, kEndSignature) || bytes->holds(i, kZip64EndSignature)) {
        return at + i;
      }
    }
    at += size - 3;
  }
  return std::nullopt;
}

// The entry of the directory record at AT (its fixed part RECORD, read
// before the window moves on to the rest of the record), as the library
// reads it; false when its name and extra field run past the file.
bool read_record(Window& file, uint64_t at, LeBytes record, uint64_t correction, ZipDirectory& directory) {
  const uint16_t name_size = *record.u16(28);
  const uint16_t extra_size = *record.u16(30);
  EntryState entry;
  entry.system = *record.u8(5);
  entry.mode = mode_from(entry.system, *record.u32(38));
  entry.compressed = *record.u32(20);
  entry.uncompressed = *record.u32(24);
  entry.header = *record.u32(42) + correction;  // wraps as the library's signed sum does
  const uint32_t crc = *record.u32(16);
  auto whole = file.at(at, kRecordBytes + size_t{name_size} + extra_size);
  if (!whole) return false;
  apply_extra(*whole->sub(kRecordBytes + name_size, extra_size), entry);
  // A local header past the file: the library would fail there, after the entries before it.
  if (entry.header > file.file_size()) directory.damaged = true;
  directory.entries.push_back({entry.header, entry.mode, crc});
  return true;
}

// The entries in the library's order: by offset read as a signed number,
// the first of equal offsets kept.
void order_as_the_library(std::vector<ZipDirectoryEntry>& entries) {
  auto offset = [](const ZipDirectoryEntry& e) { return static_cast<int64_t>(e.header_offset); };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) { return offset(a) < offset(b); });
  auto same = [](const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) { return a.header_offset == b.header_offset; };
  entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
}

}  // namespace

std::optional<ZipDirectory> find_zip_directory(uint64_t file_size, const ReadAt& read_at, size_t max_records) {
  Window file(file_size, read_at);
  auto stated = stated_directory(file);
  if (!stated) return std::nullopt;
  ZipDirectory directory;
  directory.stated_offset = stated->offset;
  directory.search_from = stated->search_from;
  directory.damaged = stated->damaged;
  if (directory.damaged) return directory;
  auto begin = first_signature(file, stated->search_from);
  if (!begin) return directory;
  directory.found = true;
  directory.begin = directory.end = *begin;
  const uint64_t correction = *begin - stated->offset;  // wraps as the library's signed difference does
  for (uint64_t at = *begin;;) {
    auto signature = file.at(at, 4);
    if (!signature) {  // the last record ran past the file, or no end record follows it
      directory.damaged = true;
      break;
    }
    if (!signature->holds(0, kRecordSignature)) break;
    auto record = file.at(at, kRecordBytes);
    if (!record) {
      directory.damaged = true;
      break;
    }
    if (++directory.records > max_records) {
      directory.cap_passed = true;
      break;
    }
    const uint64_t length = kRecordBytes + uint64_t{*record->u16(28)} + *record->u16(30) + *record->u16(32);
    if (!read_record(file, at, *record, correction, directory)) {  // (RECORD is gone from the window now)
      directory.damaged = true;
      break;
    }
    at += length;
    directory.end = at;
  }
  order_as_the_library(directory.entries);
  return directory;
}

std::optional<size_t> local_header_size(std::string_view fixed) {
  const LeBytes bytes(fixed);
  if (!bytes.holds(0, kLocalSignature) || !bytes.has(0, kLocalBytes)) return std::nullopt;
  return kLocalBytes + size_t{*bytes.u16(26)} + *bytes.u16(28);
}

std::optional<uint16_t> entry_mode(const ZipDirectoryEntry& entry, std::string_view header) {
  const LeBytes bytes(header);
  if (local_header_size(header) != header.size()) return std::nullopt;
  const uint16_t name_size = *bytes.u16(26);
  const uint16_t extra_size = *bytes.u16(28);
  EntryState state;
  state.system = *bytes.u8(5);  // the local header's own "made by" byte
  state.mode = entry.mode;
  state.compressed = *bytes.u32(18);
  state.uncompressed = *bytes.u32(22);
  state.header = entry.header_offset;
  apply_extra(*bytes.sub(kLocalBytes + name_size, extra_size), state);
  return state.mode;
}

bool is_fifo_mode(uint16_t mode) { return (mode & kTypeBits) == kFifoType; }

bool is_link_mode(uint16_t mode) { return (mode & kTypeBits) == kLinkType; }

}  // namespace tarn::platform
