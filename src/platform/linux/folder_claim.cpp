#include "platform/folder_claim.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <utility>

#include "platform/linux/file_lock.hpp"
#include "platform/tree_removal.hpp"

namespace tarn::platform {

ClaimAttempt claim_folder(const std::filesystem::path& folder, bool wait) {
  ClaimAttempt attempt;
  // flock locks belong to one opening of the folder, so two claims in one
  // process exclude each other as claims of two processes do.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return attempt;
  FolderClaim claim(fd);
  LockAttempt lock = lock_exclusive(fd, wait);
  if (lock.outcome == LockOutcome::cannot_lock) attempt.error_ = cannot_lock_text(folder, lock.error);
  if (lock.outcome != LockOutcome::taken) return attempt;
  // The folder may have been removed (and its name taken again) between the
  // opening and the lock: only the folder still under that name counts.
  if (names_open_file(AT_FDCWD, folder.c_str(), fd)) attempt.claim_ = std::move(claim);
  return attempt;
}

size_t FolderClaim::entry_count(size_t most) const {
  const int fd = openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return 0;
  }
  size_t count = 0;
  while (count < most) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(listing);
  return count;
}

std::optional<std::string> FolderClaim::file_start(const std::string& name, size_t most) const {
  OwnedFd file(openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = read(file.get(), bytes.data() + got, most - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void FolderClaim::remove_file_quietly(const std::string& name) const { unlinkat(fd_.get(), name.c_str(), 0); }

void FolderClaim::empty_quietly() const { empty_folder_quietly(fd_.get()); }

}  // namespace tarn::platform
