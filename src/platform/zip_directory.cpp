#include "platform/zip_directory.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tarn::platform {
namespace {

constexpr size_t kWindowBytes = size_t{64} << 10;
constexpr size_t kTailBytes = size_t{16} << 10;  // where the library looks for the end record
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kRecordBytes = 46;
constexpr uint32_t kUnixMadeBy = 3;
constexpr uint32_t kTypeBits = 0170000;
constexpr uint32_t kFifoType = 0010000;

uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t le32(const char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

bool signature(const char* p, char third, char fourth) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// A window on the file: the bytes of [offset, offset + size) on demand.
class Window {
 public:
  Window(uint64_t file_size, const ReadAt& read_at) : file_size_(file_size), read_at_(read_at) {}

  // The SIZE bytes at OFFSET, or null when the file holds fewer there.
  const char* at(uint64_t offset, size_t size) {
    if (offset < start_ || offset + size > start_ + bytes_.size()) {
      if (offset > file_size_ || size > file_size_ - offset) return nullptr;
      start_ = offset;
      if (!read_at_(offset, std::max(size, kWindowBytes), bytes_)) bytes_.clear();
      if (bytes_.size() < size) return nullptr;
    }
    return bytes_.data() + (offset - start_);
  }

  uint64_t file_size() const { return file_size_; }

 private:
  uint64_t file_size_;
  const ReadAt& read_at_;
  uint64_t start_ = 0;
  std::string bytes_;
};

// The directory offset a zip64 locator at LOCATOR gives, as the library checks it.
std::optional<uint64_t> zip64_directory_offset(Window& file, const char* locator) {
  if (le32(locator + 4) != 0 || le32(locator + 16) != 1) return std::nullopt;
  const uint64_t at = le64(locator + 8);
  const char* end = file.at(at, 56);
  if (end == nullptr) return std::nullopt;
  const uint64_t size = le64(end + 4) + 12;
  if (size < 56 || size > 16384 || file.at(at, size) == nullptr) return std::nullopt;
  end = file.at(at, 56);
  if (le32(end + 16) != 0 || le32(end + 20) != 0 || le64(end + 24) != le64(end + 32)) return std::nullopt;
  return le64(end + 48);
}

// Where the directory begins by the file's last end record, as the library finds it.
std::optional<uint64_t> stated_directory_offset(Window& file) {
  const uint64_t tail = std::min<uint64_t>(kTailBytes, file.file_size());
  if (tail < kEndRecordBytes) return std::nullopt;
  const uint64_t tail_at = file.file_size() - tail;
  const char* bytes = file.at(tail_at, tail);
  if (bytes == nullptr) return std::nullopt;
  std::string copy(bytes, tail);  // the locator's record lies elsewhere and moves the window
  for (size_t i = tail - kEndRecordBytes + 1; i-- > 0;) {
    const char* end = copy.data() + i;
    if (!signature(end, '\x05', '\x06')) continue;
    std::optional<uint64_t> offset;
    const uint64_t directory = le32(end + 16);
    if (le16(end + 4) == 0 && le16(end + 6) == 0 && le16(end + 10) == le16(end + 8) &&
        directory + le32(end + 12) <= tail_at + i) {
      offset = directory;
    }
    if (i >= 20 && signature(end - 20, '\x06', '\x07')) {
      if (auto zip64 = zip64_directory_offset(file, end - 20)) offset = zip64;
    }
    return offset;  // the last end record decides, whatever it holds
  }
  return std::nullopt;
}

// The first record or end record at or after FROM.
std::optional<uint64_t> first_signature(Window& file, uint64_t from) {
  for (uint64_t at = from; at + 4 <= file.file_size();) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, file.file_size() - at));
    const char* bytes = file.at(at, size);
    if (bytes == nullptr) return std::nullopt;
    for (size_t i = 0; i + 4 <= size; ++i) {
      const char* p = bytes + i;
      if (signature(p, '\x01', '\x02') || signature(p, '\x05', '\x06') || signature(p, '\x06', '\x06')) return at + i;
    }
    at += size - 3;
  }
  return std::nullopt;
}

// The local header offset a zip64 extra field gives in place of the record's
// 0xFFFFFFFF, when it does.
std::optional<uint64_t> zip64_header_offset(const char* record, const char* extra, size_t extra_size) {
  for (size_t at = 0; at + 4 <= extra_size;) {
    const uint16_t id = le16(extra + at);
    const size_t size = le16(extra + at + 2);
    at += 4;
    if (size > extra_size - at) break;
    if (id == 0x0001) {
      size_t skip = (le32(record + 24) == 0xFFFFFFFF ? 8 : 0) + (le32(record + 20) == 0xFFFFFFFF ? 8 : 0);
      if (skip + 8 <= size) return le64(extra + at + skip);
      return std::nullopt;
    }
    at += size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZipDirectory> find_zip_directory(uint64_t file_size, const ReadAt& read_at, size_t max_records) {
  Window file(file_size, read_at);
  auto stated = stated_directory_offset(file);
  if (!stated) return std::nullopt;
  ZipDirectory directory;
  directory.stated_offset = *stated;
  auto begin = first_signature(file, *stated);
  if (!begin) return directory;
  directory.found = true;
  directory.begin = directory.end = *begin;
  const uint64_t correction = *begin - *stated;
  for (uint64_t at = *begin;;) {
    const char* record = file.at(at, kRecordBytes);
    if (record == nullptr || !signature(record, '\x01', '\x02')) break;
    if (++directory.records > max_records) {
      directory.cap_passed = true;
      break;
    }
    const size_t name_size = le16(record + 28);
    const size_t extra_size = le16(record + 30);
    const size_t comment_size = le16(record + 32);
    const uint32_t made_by = static_cast<uint8_t>(record[5]);
    const uint32_t mode = le32(record + 38) >> 16;
    const uint64_t header = le32(record + 42) + correction;
    if (made_by == kUnixMadeBy && (mode & kTypeBits) == kFifoType) {
      uint64_t where = header;
      if (where == 0xFFFFFFFF) {
        const char* whole = file.at(at, kRecordBytes + name_size + extra_size);
        if (whole == nullptr) break;
        where = zip64_header_offset(whole, whole + kRecordBytes + name_size, extra_size).value_or(where);
      }
      directory.fifo_headers.push_back(where);
    }
    at += kRecordBytes + name_size + extra_size + comment_size;
    directory.end = at;
  }
  std::sort(directory.fifo_headers.begin(), directory.fifo_headers.end());
  return directory;
}

bool local_header_ends_at(const std::string& header, uint64_t header_offset, uint64_t data_offset) {
  if (header.size() < kLocalHeaderBytes || !signature(header.data(), '\x03', '\x04')) return false;
  return header_offset + kLocalHeaderBytes + le16(header.data() + 26) + le16(header.data() + 28) == data_offset;
}

}  // namespace tarn::platform
