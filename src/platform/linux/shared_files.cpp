#include "platform/shared_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/linux/errno_text.hpp"

namespace tarn::platform {
namespace {

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::optional<std::vector<PlainFile>> list_plain_files(const std::filesystem::path& folder) {
  int fd = open_folder(folder);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<PlainFile> files;
  while (dirent* entry = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    files.push_back({entry->d_name, static_cast<uint64_t>(info.st_size)});
  }
  ::closedir(dir);  // closes fd too
  return files;
}

Result<PlainFileReader> PlainFileReader::open(const std::filesystem::path& folder, const std::string& name) {
  int dir = open_folder(folder);
  if (dir < 0) return Result<PlainFileReader>::failure(errno_text(errno));
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int error = errno;
  ::close(dir);
  if (fd < 0) return Result<PlainFileReader>::failure(errno_text(error));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
    ::close(fd);
    return Result<PlainFileReader>::failure(errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Result<PlainFileReader>::failure(errno_text(EINVAL));
  }
  return PlainFileReader(fd, static_cast<uint64_t>(info.st_size));
}

PlainFileReader::PlainFileReader(PlainFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
PlainFileReader& PlainFileReader::operator=(PlainFileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}
PlainFileReader::~PlainFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> PlainFileReader::read(char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Result<size_t>::failure(errno_text(errno));
  return static_cast<size_t>(n);
}

}  // namespace tarn::platform
