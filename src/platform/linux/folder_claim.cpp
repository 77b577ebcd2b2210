#include "platform/folder_claim.hpp"

#include <fcntl.h>

#include <utility>

#include "platform/linux/file_lock.hpp"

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

}  // namespace tarn::platform
