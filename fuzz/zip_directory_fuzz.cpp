// A zip's central directory walked from bytes in memory, as the zip reader
// walks a file's before the archive library sees it. The first byte puts
// that many 512-byte blocks of zeros before the rest, so offsets reach past
// the walk's 64 KiB window without inputs that large. Whatever the bytes, the walk
// asks for nothing outside the file, keeps within its cap, and each entry's
// local header, read as the reader reads it, is looked at in bounds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/le_bytes.hpp"
#include "platform/zip_directory.hpp"

namespace {

constexpr size_t kCap = 64;
constexpr uint64_t kPaddingBlock = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t padding = data[0] * kPaddingBlock;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const uint64_t file_size = padding + rest.size();
  // The file's bytes from OFFSET: zeros, then the rest of the input.
  auto read = [&](uint64_t offset, uint64_t want, std::string& out) {
    if (offset > file_size) __builtin_trap();  // a read asked for past the file
    want = std::min(want, file_size - offset);
    out.clear();
    if (offset < padding) out.assign(static_cast<size_t>(std::min(want, padding - offset)), '\0');
    const uint64_t from = std::max(offset, padding) - padding;
    if (from < rest.size()) out.append(rest.substr(static_cast<size_t>(from), static_cast<size_t>(want - out.size())));
    return true;
  };
  auto directory = tarn::platform::find_zip_directory(
      file_size, [&](uint64_t offset, size_t want, std::string& out) { return read(offset, want, out); }, kCap);
  if (!directory) return 0;
  if (directory->records > kCap + 1 || directory->entries.size() > kCap) __builtin_trap();
  if (directory->damaged) return 0;
  for (const auto& entry : directory->entries) {
    if (entry.header_offset > file_size) __builtin_trap();  // damage the walk let through
    std::string header;
    read(entry.header_offset, 30, header);
    const tarn::LeBytes fixed(header);
    const uint64_t lengths = fixed.has(0, 30) ? uint64_t{*fixed.u16(26)} + *fixed.u16(28) : 0;
    read(entry.header_offset, 30 + lengths, header);
    (void)tarn::platform::entry_mode(entry, header);
  }
  return 0;
}
