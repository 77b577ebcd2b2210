#include "platform/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::platform {
namespace {

// O_CLOEXEC is set at the open itself, so no child started by another thread
// can slip in between; the mode is given, as fopen would take 0666 less the umask.
std::FILE* open_stream(const std::filesystem::path& file, int flags, const char* stream_mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, stream_mode);
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

std::FILE* open_for_writing(const std::filesystem::path& file) { return open_stream(file, O_TRUNC, "wb"); }

std::FILE* open_for_appending(const std::filesystem::path& file) { return open_stream(file, O_APPEND, "ab"); }

std::error_code make_empty_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::system_category()};
  ::close(fd);
  return {};
}

}  // namespace tarn::platform
