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

OwnedFd open_folder(const std::filesystem::path& folder) {
  return OwnedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<std::vector<PlainFile>> list_plain_files(const std::filesystem::path& folder) {
  OwnedFd opened = open_folder(folder);
  if (!opened) return std::nullopt;
  DIR* dir = ::fdopendir(opened.get());
  if (dir == nullptr) return std::nullopt;
  int fd = opened.release();  // the listing owns it now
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
  OwnedFd dir = open_folder(folder);
  if (!dir) return Result<PlainFileReader>::failure(errno_text(errno));
  OwnedFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return Result<PlainFileReader>::failure(errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Result<PlainFileReader>::failure(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return Result<PlainFileReader>::failure(errno_text(EINVAL));
  return PlainFileReader(std::move(file), static_cast<uint64_t>(info.st_size));
}

Result<size_t> PlainFileReader::read(char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Result<size_t>::failure(errno_text(errno));
  return static_cast<size_t>(n);
}

}  // namespace tarn::platform
