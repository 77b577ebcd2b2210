#include "platform/installer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/errno_text.hpp"
#include "platform/process.hpp"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // kernels from 6.3: the copy may be started even where new memory files can't by default
#endif

namespace tarn::platform {
namespace {

constexpr size_t kCopyBuffer = size_t{1} << 20;

SealResult refused(bool file_unreadable, int error) {
  SealResult out;
  out.failure = SealFailure{file_unreadable, errno_text(error)};
  return out;
}

// Writes all of BYTES to FD; false with errno set when it could not.
bool write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SealedProgram::read(const std::function<bool(std::string_view)>& sink) const {
  std::vector<char> buffer(kCopyBuffer);
  uint64_t offset = 0;
  while (offset < size_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - offset));
    ssize_t n = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // sealed: it can't have shrunk, so an early end is a failure
    if (!sink(std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

SealResult seal_program(const std::filesystem::path& file, uint64_t max_bytes) {
  // Opened once: a link in its place is
  // refused, and a FIFO can't hold the open up.
  OwnedFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in) return refused(true, errno);
  struct stat facts {};
  if (::fstat(in.get(), &facts) != 0) return refused(true, errno);
  if (S_ISDIR(facts.st_mode)) return refused(true, EISDIR);
  if (!S_ISREG(facts.st_mode)) return refused(true, EINVAL);

  // Memory of this process alone, with no name anywhere in the file system.
  OwnedFd copy(static_cast<int>(::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC)));
  if (!copy && errno == EINVAL) {
    copy.reset(static_cast<int>(::memfd_create("installer", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
  }
  if (!copy) return refused(false, errno);

  // The file may change while it is read: whatever is read is what the
  // copy holds, and the caller checks the copy. One byte past the limit
  // shows a file too large as such.
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::vector<char> buffer(kCopyBuffer);
  uint64_t copied = 0;
  while (copied < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - copied));
    ssize_t n = ::read(in.get(), buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(true, errno);
    if (n == 0) break;
    if (!write_all(copy.get(), buffer.data(), static_cast<size_t>(n))) return refused(false, errno);
    copied += static_cast<uint64_t>(n);
  }
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return refused(false, errno);
  }
  SealResult out;
  out.program.emplace(std::move(copy), copied);
  return out;
}

std::optional<std::string> start_installer(const SealedProgram& program, const std::filesystem::path& shown_as,
                                           const std::vector<std::string>& args) {
  return start_detached_fd(program.fd(), shown_as.string(), args);
}

}  // namespace tarn::platform
