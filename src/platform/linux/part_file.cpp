#include "platform/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/errno_text.hpp"
#include "platform/linux/file_lock.hpp"

namespace tarn::platform {
namespace {

// The folder's lock, held only while a name in it is checked, taken, moved or
// removed: never while a file is written, so a long download holds up no other.
class FolderLock {
 public:
  explicit FolderLock(int folder) : folder_(folder), attempt_(lock_exclusive(folder, true)) {}
  ~FolderLock() {
    if (taken()) unlock(folder_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool taken() const { return attempt_.outcome == LockOutcome::taken; }
  int error() const { return attempt_.error; }

 private:
  int folder_;
  LockAttempt attempt_;
};

enum class Found { Gone, Removed, Busy, Failed, CannotLock };

// What stands at LEAF when a new file could not be made there. A plain file
// is a leftover unless a writer holds its lock; anything else (a link of
// either kind, a pipe) is only a name to remove. ERROR says why on Failed
// and CannotLock.
Found clear_name(int folder, const std::string& leaf, int& error) {
  struct stat named {};
  if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return errno == ENOENT ? Found::Gone : Found::Failed;
  }
  if (S_ISDIR(named.st_mode)) {
    error = EISDIR;
    return Found::Failed;
  }
  if (S_ISREG(named.st_mode) && named.st_nlink == 1) {
    // Opened only to ask for its lock: never for writing, and a pipe planted meanwhile cannot block the open.
    OwnedFd fd(::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) {
      LockAttempt lock;
      if (names_open_file(folder, leaf.c_str(), fd.get())) lock = lock_exclusive(fd.get(), false);
      fd.reset();
      if (lock.outcome == LockOutcome::held) return Found::Busy;
      if (lock.outcome == LockOutcome::cannot_lock) {
        error = lock.error;
        return Found::CannotLock;
      }
    }
  }
  if (::unlinkat(folder, leaf.c_str(), 0) != 0 && errno != ENOENT) {
    error = errno;
    return Found::Failed;
  }
  return Found::Removed;
}

}  // namespace

Result<std::unique_ptr<PartFile>> PartFile::create(const std::filesystem::path& name) {
  using R = Result<std::unique_ptr<PartFile>>;
  std::filesystem::path parent = name.parent_path();
  std::string leaf = name.filename().string();
  if (leaf.empty()) return R::failure(errno_text(EISDIR));
  const std::filesystem::path folder_path = parent.empty() ? std::filesystem::path(".") : parent;
  OwnedFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return R::failure(errno_text(errno));
  std::string failure;
  {
    FolderLock lock(folder.get());
    // Without the folder's lock no name in it can be judged: a leftover
    // would pass for a download under way for ever.
    if (!lock.taken()) failure = cannot_lock_text(folder_path, lock.error());
    // A few rounds at most: a name removed here can only come back from someone who ignores the folder's lock.
    for (int round = 0; round < 4 && failure.empty(); ++round) {
      OwnedFd fd(::openat(folder.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (fd) {
        // Taken before the folder's lock is let go, so nobody can find this file unheld.
        LockAttempt own = lock_exclusive(fd.get(), false);
        const bool refused = own.outcome == LockOutcome::cannot_lock;
        std::FILE* stream = refused ? nullptr : ::fdopen(fd.get(), "wb");
        if (stream == nullptr) {
          failure = refused ? cannot_lock_text(folder_path, own.error) : errno_text(errno);
          ::unlinkat(folder.get(), leaf.c_str(), 0);
          break;
        }
        fd.release();  // the stream owns it now
        return std::unique_ptr<PartFile>(new PartFile(std::move(folder), std::move(leaf), stream));
      }
      int error = errno;
      if (error != EEXIST) {
        failure = errno_text(error);
        break;
      }
      switch (clear_name(folder.get(), leaf, error)) {
        case Found::Busy: failure = std::string(kPartFileBusy); break;
        case Found::CannotLock: failure = cannot_lock_text(folder_path, error); break;
        case Found::Failed: failure = errno_text(error); break;
        case Found::Gone:
        case Found::Removed: break;
      }
    }
    if (failure.empty()) failure = errno_text(EEXIST);  // the name came back every round
  }
  return R::failure(failure);
}

PartFile::PartFile(OwnedFd folder, std::string leaf, std::FILE* stream)
    : folder_(std::move(folder)), leaf_(std::move(leaf)), stream_(stream) {}

PartFile::~PartFile() {
  {
    FolderLock lock(folder_.get());
    if (!placed_ && names_open_file(folder_.get(), leaf_.c_str(), ::fileno(stream_))) {
      ::unlinkat(folder_.get(), leaf_.c_str(), 0);
    }
    std::fclose(stream_);  // lets the file's lock go only once its name is settled
  }
  // The folder's descriptor closes after, with the object.
}

std::error_code PartFile::put_in_place(const std::filesystem::path& destination) {
  if (std::fflush(stream_) != 0) return std::error_code(errno, std::system_category());
  FolderLock lock(folder_.get());
  if (!lock.taken()) return std::error_code(lock.error(), std::system_category());
  if (!names_open_file(folder_.get(), leaf_.c_str(), ::fileno(stream_))) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (::renameat(folder_.get(), leaf_.c_str(), AT_FDCWD, destination.c_str()) != 0) {
    return std::error_code(errno, std::system_category());
  }
  placed_ = true;
  return {};
}

}  // namespace tarn::platform
