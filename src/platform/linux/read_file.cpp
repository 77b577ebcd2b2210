#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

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
  // The size is only a hint (the file may grow or shrink while it is read):
  // never more than CAP + 1 bytes. The buffer takes the stated size; what lies
  // past it (a file that grew, or a file of /proc that states no size) comes in
  // small steps through a buffer on the stack, so a file that ends where its
  // size said costs one small read and no zeroed room.
  const uint64_t limit = part == ReadPart::whole ? cap + 1 : cap;
  const auto offset = [&](size_t got) { return start + static_cast<off_t>(got); };
  out.bytes.resize(static_cast<size_t>(std::min<uint64_t>(out.size - static_cast<uint64_t>(start), limit)));
  size_t got = 0;
  bool ended = false;
  while (!ended && got < out.bytes.size()) {
    ssize_t n = pread(in.fd, out.bytes.data() + got, out.bytes.size() - got, offset(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    ended = n == 0;
    got += static_cast<size_t>(n);
  }
  out.bytes.resize(got);
  char step[4096];
  while (!ended && got < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof step, limit - got));
    ssize_t n = pread(in.fd, step, want, offset(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    ended = n == 0;
    out.bytes.append(step, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  if (part == ReadPart::whole && got > cap) {
    out.bytes = std::string();
    out.refusal = ReadRefusal::too_large;
    return out;
  }
  // A file that shrank, or grew in steps, leaves room nobody reads; callers keep the bytes, often for long.
  if (out.bytes.capacity() > out.bytes.size()) out.bytes.shrink_to_fit();
  return out;
}

}  // namespace tarn::platform
