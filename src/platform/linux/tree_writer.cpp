#include "platform/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool plain_piece(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." && piece.find('/') == std::string_view::npos &&
         piece.find('\0') == std::string_view::npos;
}

// The folder path of PIECES' first COUNT pieces below FOLDER, for messages.
fs::path joined(const fs::path& folder, const std::vector<std::string_view>& pieces, size_t count) {
  fs::path path = folder;
  for (size_t i = 0; i < count; ++i) path /= std::string(pieces[i]);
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

Result<OwnedFd> TreeWriter::open_folders(const std::vector<std::string_view>& pieces, size_t count,
                                         const fs::path& whole, const BeforeNewFolders& before) {
  using R = Result<OwnedFd>;
  // Reached piece by piece, a path could grow past what the system can name
  // whole; whatever reads the tree later names it whole.
  if (whole.native().size() >= PATH_MAX) return R::failure(failure_at(whole, ENAMETOOLONG));
  OwnedFd at(::dup(fd_.get()));
  if (!at) return R::failure(failure_at(folder_, errno));
  bool asked = false;  // once one is missing, so is every folder below it
  for (size_t i = 0; i < count; ++i) {
    std::string piece(pieces[i]);
    if (!plain_piece(pieces[i])) return R::failure(failure_at(joined(folder_, pieces, i + 1), EINVAL));
    // O_NOFOLLOW: a link in the way fails here instead of being entered.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    OwnedFd next(::openat(at.get(), piece.c_str(), flags));
    if (!next && errno == ENOENT) {
      if (!asked && before) {
        if (Status allowed = before(count - i); !allowed) return R::failure(allowed.error());
      }
      asked = true;
      if (::mkdirat(at.get(), piece.c_str(), 0755) == 0 || errno == EEXIST) {
        next.reset(::openat(at.get(), piece.c_str(), flags));
      }
    }
    if (!next) {
      int error = errno;
      return R::failure(failure_at(joined(folder_, pieces, i + 1), error));
    }
    at = std::move(next);
  }
  return at;
}

Status TreeWriter::make_folder(const std::vector<std::string_view>& pieces, const BeforeNewFolders& before) {
  auto folder = open_folders(pieces, pieces.size(), joined(folder_, pieces, pieces.size()), before);
  if (!folder) return Status::failure(folder.error());
  return Status::success();
}

Result<NewFile> TreeWriter::create_file(const std::vector<std::string_view>& pieces, bool executable,
                                        const BeforeNewFolders& before) {
  using R = Result<NewFile>;
  fs::path path = joined(folder_, pieces, pieces.size());
  if (pieces.empty() || !plain_piece(pieces.back())) return R::failure(failure_at(path, EINVAL));
  auto folder = open_folders(pieces, pieces.size() - 1, path, before);
  if (!folder) return R::failure(folder.error());
  const std::string leaf(pieces.back());
  const mode_t mode = executable ? 0755 : 0644;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  OwnedFd file(::openat(folder->get(), leaf.c_str(), flags, mode));
  if (!file && errno == EEXIST) {
    // Whatever stands there (a file, a link) goes first; a folder stays and fails.
    if (::unlinkat(folder->get(), leaf.c_str(), 0) == 0) {
      file.reset(::openat(folder->get(), leaf.c_str(), flags, mode));
    } else {
      errno = errno == EISDIR || errno == EPERM ? EISDIR : errno;
    }
  }
  if (!file) {
    int error = errno;
    return R::failure(failure_at(path, error));
  }
  return NewFile(std::move(file), path);
}

}  // namespace tarn::platform
