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

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close_quietly(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

NewFile::~NewFile() { close_quietly(fd_); }

Status NewFile::write(std::string_view bytes) {
  if (fd_ < 0) return Status::failure(failure_at(path_, EBADF));
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Status::failure(failure_at(path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return Status::success();
}

Status NewFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return Status::success();
  if (::close(fd) != 0 && errno != EINTR) return Status::failure(failure_at(path_, errno));
  return Status::success();
}

TreeWriter::TreeWriter(TreeWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

TreeWriter& TreeWriter::operator=(TreeWriter&& other) noexcept {
  if (this != &other) {
    close_quietly(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

TreeWriter::~TreeWriter() { close_quietly(fd_); }

Result<TreeWriter> TreeWriter::open(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result<TreeWriter>::failure(failure_at(folder, errno));
  return TreeWriter(fd, folder);
}

Result<int> TreeWriter::open_folders(const std::vector<std::string_view>& pieces, size_t count, const fs::path& whole,
                                     const BeforeNewFolders& before) {
  // Reached piece by piece, a path could grow past what the system can name
  // whole; whatever reads the tree later names it whole.
  if (whole.native().size() >= PATH_MAX) return Result<int>::failure(failure_at(whole, ENAMETOOLONG));
  int at = ::dup(fd_);
  if (at < 0) return Result<int>::failure(failure_at(folder_, errno));
  bool asked = false;  // once one is missing, so is every folder below it
  for (size_t i = 0; i < count; ++i) {
    std::string piece(pieces[i]);
    if (!plain_piece(pieces[i])) {
      close_quietly(at);
      return Result<int>::failure(failure_at(joined(folder_, pieces, i + 1), EINVAL));
    }
    // O_NOFOLLOW: a link in the way fails here instead of being entered.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(at, piece.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (!asked && before) {
        if (Status allowed = before(count - i); !allowed) {
          close_quietly(at);
          return Result<int>::failure(allowed.error());
        }
      }
      asked = true;
      if (::mkdirat(at, piece.c_str(), 0755) == 0 || errno == EEXIST) next = ::openat(at, piece.c_str(), flags);
    }
    int error = errno;
    close_quietly(at);
    if (next < 0) return Result<int>::failure(failure_at(joined(folder_, pieces, i + 1), error));
    at = next;
  }
  return at;
}

Status TreeWriter::make_folder(const std::vector<std::string_view>& pieces, const BeforeNewFolders& before) {
  auto folder = open_folders(pieces, pieces.size(), joined(folder_, pieces, pieces.size()), before);
  if (!folder) return Status::failure(folder.error());
  close_quietly(*folder);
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
  int fd = ::openat(*folder, leaf.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Whatever stands there (a file, a link) goes first; a folder stays and fails.
    if (::unlinkat(*folder, leaf.c_str(), 0) == 0) {
      fd = ::openat(*folder, leaf.c_str(), flags, mode);
    } else {
      errno = errno == EISDIR || errno == EPERM ? EISDIR : errno;
    }
  }
  int error = errno;
  close_quietly(*folder);
  if (fd < 0) return R::failure(failure_at(path, error));
  return NewFile(fd, path);
}

}  // namespace tarn::platform
