#include "platform/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>

#include "core/text.hpp"

namespace tarn::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kMostLinks = 40;  // the system's own limit (ELOOP)

std::deque<std::string> parts_of(const fs::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.native());
  }
  return parts;
}

OwnedFd open_step(int at, const char* name) {
  return OwnedFd(openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

WalkStep step_of(const fs::path& shown, int fd, const struct stat& info) {
  WalkStep step{shown, info.st_uid, info.st_gid};
  step.link = S_ISLNK(info.st_mode);
  if (S_ISDIR(info.st_mode)) step.writers = folder_writers(fd);
  return step;
}

// Walks PARTS down from AT (a folder); STEPS gets every folder and link
// passed, and the folder the walk ends in is marked so. The error of the
// step that failed, or none with AT the folder reached.
std::error_code walk(OwnedFd& at, fs::path& shown, std::deque<std::string> parts, std::vector<WalkStep>& steps,
                     const std::function<void()>& between_steps) {
  constexpr size_t kNoStep = SIZE_MAX;  // AT is the folder the walk started from
  size_t at_step = kNoStep;
  auto end_here = [&](std::error_code error) {
    if (at_step != kNoStep) steps[at_step].walk_ended_here = true;
    return error;
  };
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    OwnedFd next = open_step(at.get(), part.c_str());
    if (!next) return end_here({errno, std::system_category()});
    struct stat info {};
    if (fstat(next.get(), &info) != 0) return end_here({errno, std::system_category()});
    shown = part == ".." ? shown.parent_path() : shown / part;
    steps.push_back(step_of(shown, next.get(), info));
    if (between_steps) between_steps();
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMostLinks) return end_here(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      char target[PATH_MAX];
      const ssize_t length = readlinkat(next.get(), "", target, sizeof target);
      if (length < 0) return end_here({errno, std::system_category()});
      if (static_cast<size_t>(length) >= sizeof target) return end_here(std::make_error_code(std::errc::filename_too_long));
      const fs::path followed(std::string(target, static_cast<size_t>(length)));
      std::deque<std::string> more = parts_of(followed);
      parts.insert(parts.begin(), more.begin(), more.end());
      shown = shown.parent_path();
      if (followed.is_absolute()) {
        at = open_step(AT_FDCWD, "/");
        if (!at) return end_here({errno, std::system_category()});
        shown = "/";
        at_step = kNoStep;  // "/" was not passed as a step of its own here
      }
      continue;  // a relative link goes on from the folder that holds it
    }
    if (!S_ISDIR(info.st_mode)) return end_here(std::make_error_code(std::errc::not_a_directory));
    at = std::move(next);
    at_step = steps.size() - 1;
  }
  return end_here({});
}

}  // namespace

Result<WalkedFolder> walk_to_folder(const fs::path& path, const std::function<void()>& between_steps) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return Result<WalkedFolder>::failure(path_text(path) + ": " + os_error_text(ec));
  WalkedFolder folder;
  folder.fd = open_step(AT_FDCWD, "/");
  struct stat root {};
  if (!folder.fd || fstat(folder.fd.get(), &root) != 0) {
    return Result<WalkedFolder>::failure(path_text(path) + ": " + os_error_text({errno, std::system_category()}));
  }
  folder.steps.push_back(step_of("/", folder.fd.get(), root));
  fs::path shown = "/";
  if (std::error_code failed = walk(folder.fd, shown, parts_of(absolute), folder.steps, between_steps)) {
    return Result<WalkedFolder>::failure(path_text(path) + ": " + os_error_text(failed));
  }
  // The kernel names the folder the descriptor holds: its path with no link in it.
  char real[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(folder.fd.get());
  const ssize_t length = readlink(self.c_str(), real, sizeof real);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof real) {
    return Result<WalkedFolder>::failure(path_text(path) + ": its real path couldn't be read");
  }
  folder.real = std::string(real, static_cast<size_t>(length));
  return folder;
}

std::vector<WalkStep> walk_below(const WalkedFolder& folder, const fs::path& relative) {
  std::vector<WalkStep> steps;
  OwnedFd at(fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!at) return steps;
  fs::path shown = folder.real;
  (void)walk(at, shown, parts_of(relative), steps, nullptr);
  return steps;
}

namespace {
bool kind_below(const WalkedFolder& folder, const fs::path& relative, mode_t kind) {
  struct stat info {};
  if (fstatat(folder.fd.get(), relative.c_str(), &info, 0) != 0) return false;
  return (info.st_mode & S_IFMT) == kind;
}
}  // namespace

bool regular_file_below(const WalkedFolder& folder, const fs::path& relative) {
  return kind_below(folder, relative, S_IFREG);
}

bool folder_below(const WalkedFolder& folder, const fs::path& relative) {
  return kind_below(folder, relative, S_IFDIR);
}

}  // namespace tarn::platform
