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
#include "platform/linux/folder_identity.hpp"

namespace tarn::platform {
namespace {

// A reached folder's identity, as the walks know folders.
template <class ReachedFolder>
FolderIdentity reached_identity(const ReachedFolder& folder) {
  return {folder.device, folder.inode};
}

namespace fs = std::filesystem;

// "{path}: {system's error text}", the path cut short when it is very long.
std::string failure_at(const fs::path& path, int error) {
  return prefixed_error_text(quoted_excerpt(path.native()), errno_text(error));
}

std::string moved_away(const fs::path& path) {
  return prefixed_error_text(quoted_excerpt(path.native()), kFolderMovedAway);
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

size_t TreeWriter::PlaceHash::operator()(const Place& place) const {
  return std::hash<std::string_view>{}(place.piece) ^ (place.parent * 0x9E3779B97F4A7C15u);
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
  while (shared < std::min(count, reached_.size()) && folders_[reached_[shared]].piece == pieces[shared]) ++shared;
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
    auto known = remember(reached_.empty() ? kTop : reached_.back(), std::move(piece), seen.st_dev, seen.st_ino);
    if (!known) {
      name_too_long_ = false;
      return R::failure(moved_away(joined(folder_, pieces, i + 1)));
    }
    reached_.push_back(*known);
    last_ = std::move(next);
  }
  return last_.get();
}

std::optional<size_t> TreeWriter::remember(size_t parent, std::string piece, uint64_t device, uint64_t inode) {
  if (auto known = places_.find(Place{parent, piece}); known != places_.end()) {
    const Reached& before = folders_[known->second];
    if (before.device != device || before.inode != inode) return std::nullopt;
    return known->second;
  }
  folders_.push_back(Reached{parent, std::move(piece), device, inode});
  places_.emplace(Place{parent, folders_.back().piece}, folders_.size() - 1);
  return folders_.size() - 1;
}

void TreeWriter::climb_to(size_t depth) {
  while (reached_.size() > depth) {
    reached_.pop_back();
    if (reached_.empty()) break;
    folder_calls_ += 2;  // "..", and whether it is the folder reached there
    OwnedFd up = climb_checked(last_.get(), reached_identity(folders_[reached_.back()]), kFolderFlags);
    if (!up) {
      // Moved meanwhile: nothing kept, the path is walked again from the top
      // (and the check at the end finds the folder gone).
      reached_.clear();
      break;
    }
    last_ = std::move(up);
  }
  if (reached_.empty()) last_.reset();
}

bool TreeWriter::is_folder(int fd, size_t folder) {
  ++folder_calls_;
  const std::optional<FolderIdentity> found = folder_identity(fd);
  return found && *found == reached_identity(folders_[folder]);
}

fs::path TreeWriter::path_of(size_t folder) const {
  std::vector<std::string_view> pieces;
  for (size_t at = folder; at != kTop; at = folders_[at].parent) pieces.push_back(folders_[at].piece);
  std::reverse(pieces.begin(), pieces.end());
  return joined(folder_, pieces, pieces.size());
}

Status TreeWriter::check_folders_in_place() {
  name_too_long_ = false;
  // Each folder's first folder reached in it and the next one reached
  // beside it; the top's list is at index TOP.
  const size_t top = folders_.size();
  std::vector<size_t> first(top + 1, kTop);
  std::vector<size_t> next(top, kTop);
  for (size_t i = top; i-- > 0;) {
    size_t& head = first[folders_[i].parent == kTop ? top : folders_[i].parent];
    next[i] = head;
    head = i;
  }
  // Down into each folder by its name, as reached, and back up through
  // "..": only one folder is held open, however deep the tree.
  OwnedFd held;
  std::vector<size_t> down;  // the folders from the top to HELD
  size_t child = first[top];
  for (;;) {
    if (child != kTop) {
      ++folder_calls_;
      OwnedFd opened(::openat(down.empty() ? fd_.get() : held.get(), folders_[child].piece.c_str(), kFolderFlags));
      if (!opened && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        int error = errno;
        return Status::failure(failed(path_of(child), error));
      }
      if (!opened || !is_folder(opened.get(), child)) return Status::failure(moved_away(path_of(child)));
      held = std::move(opened);
      down.push_back(child);
      child = first[child];
      continue;
    }
    if (down.empty()) return Status::success();
    const size_t done = down.back();
    down.pop_back();
    child = next[done];
    if (down.empty()) {
      held.reset();
      continue;
    }
    folder_calls_ += 2;
    OwnedFd up = climb_checked(held.get(), reached_identity(folders_[down.back()]), kFolderFlags);
    if (!up) return Status::failure(moved_away(path_of(done)));
    held = std::move(up);
  }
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
