// Reading a file the launcher does not own without trusting what stands at
// its path: a FIFO must not block the caller, a link to a device must not
// feed it without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tarn::platform {

enum class ReadRefusal {
  none,
  system,       // the system refused the open or a read (see error); a folder gives EISDIR
  not_regular,  // a FIFO, socket or device stands at the path
  too_large,    // the file holds more than the cap (a whole read only)
};

struct BoundedRead {
  std::string bytes;
  ReadRefusal refusal = ReadRefusal::none;
  std::error_code error;  // set when refusal is system
  uint64_t size = 0;      // the file's size when it was opened
  bool ok() const { return refusal == ReadRefusal::none; }
};

// Which bytes a bounded read gives back.
enum class ReadPart {
  whole,  // the whole file, refused with too_large past the cap
  head,   // at most the cap's first bytes
  tail,   // at most the cap's last bytes
};

// The size and modification time (nanoseconds since 1970) of the regular
// file at PATH (links followed), in one call; absent for anything else.
struct RegularFileFacts {
  uint64_t size = 0;
  int64_t modified_ns = 0;
};
std::optional<RegularFileFacts> regular_file_facts(const std::filesystem::path& path);

// Opens FILE without blocking (links followed), refuses anything but a
// regular file, and reads at most CAP bytes.
BoundedRead read_regular_file(const std::filesystem::path& file, uint64_t cap, ReadPart part = ReadPart::whole);

}  // namespace tarn::platform
