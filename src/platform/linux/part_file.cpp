#include "platform/part_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace tarn::platform {
namespace {

std::string errno_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

// The folder's lock, held only while a name in it is checked, taken, moved or
// removed: never while a file is written, so a long download holds up no other.
class FolderLock {
 public:
  explicit FolderLock(int folder) : folder_(folder) {
    while (::flock(folder_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(folder_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int folder_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while LEAF in FOLDER names the open file FD.
bool name_holds(int folder, const std::string& leaf, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         same_file(named, open);
}

enum class Found { Gone, Removed, Busy, Failed };

// What stands at LEAF when a new file could not be made there. A plain file
// is a leftover unless a writer holds its lock; anything else (a link of
// either kind, a pipe) is only a name to remove. ERROR says why on Failed.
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
    int fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat open {};
      bool held = ::fstat(fd, &open) == 0 && same_file(open, named) && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (held) return Found::Busy;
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
  int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return R::failure(errno_text(errno));
  int error = 0;
  {
    FolderLock lock(folder);
    // A few rounds at most: a name removed here can only come back from someone who ignores the folder's lock.
    for (int round = 0; round < 4; ++round) {
      int fd = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        // Taken before the folder's lock is let go, so nobody can find this file unheld.
        ::flock(fd, LOCK_EX | LOCK_NB);
        std::FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr) {
          error = errno;
          ::unlinkat(folder, leaf.c_str(), 0);
          ::close(fd);
          break;
        }
        return std::unique_ptr<PartFile>(new PartFile(folder, std::move(leaf), stream));
      }
      error = errno;
      if (error != EEXIST) break;
      Found found = clear_name(folder, leaf, error);
      if (found == Found::Busy) {
        ::close(folder);
        return R::failure(std::string(kPartFileBusy));
      }
      if (found == Found::Failed) break;
      error = EEXIST;
    }
  }
  ::close(folder);
  return R::failure(errno_text(error));
}

PartFile::PartFile(int folder, std::string leaf, std::FILE* stream)
    : folder_(folder), leaf_(std::move(leaf)), stream_(stream) {}

PartFile::~PartFile() {
  {
    FolderLock lock(folder_);
    if (!placed_ && name_holds(folder_, leaf_, ::fileno(stream_))) ::unlinkat(folder_, leaf_.c_str(), 0);
    std::fclose(stream_);  // lets the file's lock go only once its name is settled
  }
  ::close(folder_);
}

std::error_code PartFile::put_in_place(const std::filesystem::path& destination) {
  if (std::fflush(stream_) != 0) return std::error_code(errno, std::system_category());
  FolderLock lock(folder_);
  if (!name_holds(folder_, leaf_, ::fileno(stream_))) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (::renameat(folder_, leaf_.c_str(), AT_FDCWD, destination.c_str()) != 0) {
    return std::error_code(errno, std::system_category());
  }
  placed_ = true;
  return {};
}

}  // namespace tarn::platform
