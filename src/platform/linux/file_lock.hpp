// Whole-file locks (flock) on files and folders, with the one check every
// lock by name needs. A lock another holder has and a file system that can't
// lock at all (NFS turns flock into a byte-range lock that wants a descriptor
// open for writing, which a folder never is) are told apart, so the second
// is reported as what it is rather than as a lock someone holds.
#pragma once

#include <filesystem>
#include <string>

namespace tarn::platform {

enum class LockOutcome {
  taken,         // this descriptor holds the lock
  held,          // another holds it (only when not waiting)
  cannot_lock,   // the file system refuses the lock; the error says why
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::taken;
  int error = 0;  // errno when not taken
};

// Takes an exclusive lock on FD, waiting for another holder to let go when
// WAIT is set; a signal meanwhile does not end the wait.
LockAttempt lock_exclusive(int fd, bool wait);

// Lets the lock on FD go.
void unlock(int fd);

// True while NAME (relative to the folder FOLDER_FD, or AT_FDCWD), not
// followed when it is a link, is the very file open as FD: a lock taken on a
// file that was meanwhile removed or replaced under its name guards nothing.
bool names_open_file(int folder_fd, const char* name, int fd);

// "{folder}: this folder's file system can't lock files ({system's error text})".
std::string cannot_lock_text(const std::filesystem::path& folder, int error);

}  // namespace tarn::platform
