#include "platform/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "platform/linux/errno_text.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;

// "{path}: {system's error text}", the path cut short when it is very long.
std::string failure_at(const fs::path& path, int error) {
  return prefixed_error_text(quoted_excerpt(path.native()), errno_text(error));
}

// O_NOFOLLOW: a link in the way fails instead of being entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool plain_piece(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." && piece.find('/') == std::string_view::npos &&
         piece.find('\0') == std::string_view::npos;
}

// The path of PIECES' first COUNT pieces below FOLDER, joined as text and
// made a path once: a path appended to piece by piece copies its list of
// pieces at each step.
fs::path joined(const fs::path& folder, const std::vector<std::string_view>& pieces, size_t count) {
  std::string path = folder.native();
  for (size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += pieces[i];
  }
  return path;
}

}  // namespace

Status NewFile::write(std::string_view bytes) {
  if (!fd_) return Status::failure(failure_at(path_, EBADF));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Status::failure(failure_at(path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return Status::success();
}

Status NewFile::close() {
  // Closed here rather than by the owner, so that a failure is heard.
  int fd = fd_.release();
  if (fd < 0) return Status::success();
  if (::close(fd) != 0 && errno != EINTR) return Status::failure(failure_at(path_, errno));
  return Status::success();
}

Result<TreeWriter> TreeWriter::open(const fs::path& folder) {
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Result<TreeWriter>::failure(failure_at(folder, errno));
  return TreeWriter(std::move(fd), folder);
}

Result<int> TreeWriter::open_folders(const std::vector<std::string_view>& pieces, size_t count,
                                     const fs::path& whole, const BeforeNewFolders& before) {
  using R = Result<int>;
  // Reached piece by piece, a path could grow past what the system can name
  // whole; whatever reads the tree later names it whole.
  if (whole.native().size() >= PATH_MAX) return R::failure(failed(whole, ENAMETOOLONG));
  // A file at the top leaves the last folder kept for the entries around it.
  if (count == 0) return fd_.get();
  size_t shared = 0;
  while (shared < std::min(count, reached_.size()) && reached_[shared].piece == pieces[shared]) ++shared;
  // Up from the last folder or down again from the top, whichever is shorter.
  if (reached_.size() - shared > shared) {
    reached_.clear();
    last_.reset();
  } else {
    climb_to(shared);
  }
  bool asked = false;  // once one is missing, so is every folder below it
  for (size_t i = reached_.size(); i < count; ++i) {
    if (!plain_piece(pieces[i])) return R::failure(failed(joined(folder_, pieces, i + 1), EINVAL));
    const int at = reached_.empty() ? fd_.get() : last_.get();
    std::string piece(pieces[i]);
    ++folder_calls_;
    OwnedFd next(::openat(at, piece.c_str(), kFolderFlags));
    if (!next && errno == ENOENT) {
      if (!asked && before) {
        if (Status allowed = before(count - i); !allowed) return R::failure(allowed.error());
      }
      asked = true;
      ++folder_calls_;
      if (::mkdirat(at, piece.c_str(), 0755) == 0 || errno == EEXIST) {
        ++folder_calls_;
        next.reset(::openat(at, piece.c_str(), kFolderFlags));
      }
    }
    struct stat seen {};
    if (next) {
      ++folder_calls_;
      if (::fstat(next.get(), &seen) != 0) next.reset();
    }
    if (!next) {
      int error = errno;
      return R::failure(failed(joined(folder_, pieces, i + 1), error));
    }
    reached_.push_back(Reached{std::move(piece), seen.st_dev, seen.st_ino});
    last_ = std::move(next);
  }
  return last_.get();
}

void TreeWriter::climb_to(size_t depth) {
  while (reached_.size() > depth) {
    reached_.pop_back();
    if (reached_.empty()) break;
    folder_calls_ += 2;
    OwnedFd up(::openat(last_.get(), "..", kFolderFlags));
    struct stat seen {};
    const bool same = up && ::fstat(up.get(), &seen) == 0 && seen.st_dev == reached_.back().device &&
                      seen.st_ino == reached_.back().inode;
    if (!same) {
      // Moved meanwhile: nothing kept, the path is walked again from the top.
      reached_.clear();
      break;
    }
    last_ = std::move(up);
  }
  if (reached_.empty()) last_.reset();
}

std::string TreeWriter::failed(const fs::path& path, int error) {
  name_too_long_ = error == ENAMETOOLONG;
  return failure_at(path, error);
}

Status TreeWriter::make_folder(const std::vector<std::string_view>& pieces, const BeforeNewFolders& before) {
  name_too_long_ = false;
  auto folder = open_folders(pieces, pieces.size(), joined(folder_, pieces, pieces.size()), before);
  if (!folder) return Status::failure(folder.error());
  return Status::success();
}

Result<NewFile> TreeWriter::create_file(const std::vector<std::string_view>& pieces, bool executable,
                                        const BeforeNewFolders& before) {
  using R = Result<NewFile>;
  name_too_long_ = false;
  fs::path path = joined(folder_, pieces, pieces.size());
  if (pieces.empty() || !plain_piece(pieces.back())) return R::failure(failed(path, EINVAL));
  auto folder = open_folders(pieces, pieces.size() - 1, path, before);
  if (!folder) return R::failure(folder.error());
  const int at = folder.value();
  const std::string leaf(pieces.back());
  const mode_t mode = executable ? 0755 : 0644;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  OwnedFd file(::openat(at, leaf.c_str(), flags, mode));
  if (!file && errno == EEXIST) {
    // Whatever stands there (a file, a link) goes first; a folder stays and fails.
    if (::unlinkat(at, leaf.c_str(), 0) == 0) {
      file.reset(::openat(at, leaf.c_str(), flags, mode));
    } else {
      errno = errno == EISDIR || errno == EPERM ? EISDIR : errno;
    }
  }
  if (!file) {
    int error = errno;
    return R::failure(failed(path, error));
  }
  return NewFile(std::move(file), path);
}

}  // namespace tarn::platform
