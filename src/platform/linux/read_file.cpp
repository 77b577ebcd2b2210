#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::platform {
namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

BoundedRead system_failure(int error) {
  BoundedRead out;
  out.refusal = ReadRefusal::system;
  out.error = std::error_code(error != 0 ? error : EIO, std::system_category());
  return out;
}

}  // namespace

std::optional<RegularFileFacts> regular_file_facts(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return RegularFileFacts{static_cast<uint64_t>(info.st_size),
                          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

BoundedRead read_regular_file(const std::filesystem::path& file, uint64_t cap, ReadPart part) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  Descriptor in{open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) return system_failure(errno);
  struct stat info {};
  if (fstat(in.fd, &info) != 0) return system_failure(errno);
  // A folder answers as the system would answer a read of it.
  if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
  BoundedRead out;
  if (!S_ISREG(info.st_mode)) {
    out.refusal = ReadRefusal::not_regular;
    return out;
  }
  out.size = static_cast<uint64_t>(info.st_size);
  off_t start = 0;
  if (out.size > cap && part == ReadPart::whole) {
    out.refusal = ReadRefusal::too_large;
    return out;
  }
  if (out.size > cap && part == ReadPart::tail) start = static_cast<off_t>(out.size - cap);
  // The size is only a hint (the file may grow while it is read): never more than CAP + 1 bytes.
  uint64_t limit = part == ReadPart::whole ? cap + 1 : cap;
  out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(out.size - static_cast<uint64_t>(start), limit)));
  // A file that changes while it is read gives what was there; only an empty
  // size hint (files of /proc) makes the buffer grow step by step.
  size_t got = 0;
  while (true) {
    if (got == out.bytes.size()) {
      if (out.bytes.size() >= limit) break;
      out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit, out.bytes.size() + 65536)));
    }
    ssize_t n = pread(in.fd, out.bytes.data() + got, out.bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.bytes.resize(got);
  if (part == ReadPart::whole && got > cap) {
    out.bytes.clear();
    out.refusal = ReadRefusal::too_large;
  }
  return out;
}

}  // namespace tarn::platform
