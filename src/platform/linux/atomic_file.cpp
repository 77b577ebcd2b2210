#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <string>

namespace tarn::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr time_t kStaleAfterSeconds = 60;

// A write killed between making its temporary file and the rename leaves the
// file behind; the next write of the same file removes those older than a
// minute (a younger one may belong to a writer still at work).
// PREFIX: ".{file name}.tmp-".
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const size_t name_size = prefix.size() + 6;  // mkstemp's six letters
  time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() != name_size || name.substr(0, prefix.size()) != prefix) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < kStaleAfterSeconds) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

std::error_code refusal_by_mode(const std::filesystem::path& file, const struct stat& info) {
  // Root could write a file whose write bits are all off (and runs the
  // tests): its mode bits say read-only, so it is, to anyone.
  if ((info.st_mode & 0222) == 0) return std::make_error_code(std::errc::permission_denied);
  if (access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return last_error();
  return {};
}

// The mode of the file that replaces FILE: a file already there keeps its
// own (the player may have narrowed or widened it); a new one takes MODE. A
// private MODE (a secret's) stays private whatever the old file allowed.
mode_t replacement_mode(const struct stat* existing, std::filesystem::perms mode) {
  const auto wanted = static_cast<mode_t>(mode) & 07777;
  if (existing == nullptr) return wanted;
  mode_t kept = existing->st_mode & 0777;
  if ((wanted & 077) == 0) kept &= ~mode_t{077};
  return kept;
}

// Gives the replacement (still empty) the old file's owner and group, so that
// a file written by root stays the player's to write. Only root may give a
// file away; anyone may give theirs a group they belong to, so that is tried
// alone when both are refused. Where neither is allowed, the writer keeps it.
void keep_owner(int fd, const struct stat& existing) {
  if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // Neither allowed: the replacement is the writer's, with the old mode.
  }
}

// The system's own bound on a chain of links.
constexpr int kMostLinks = 40;

// FILE's chain of links followed to its end, put in END (the last path
// reached when the chain can't be followed: too long, or a link unreadable).
// A link made by another user than root and this process's own is followed
// only to a file of that user's (or, for one not there yet, into a folder of
// theirs): run as root, the launcher never writes through a link over what
// its maker could not; such a chain is refused with permission denied.
std::error_code follow_links(const std::filesystem::path& file, std::filesystem::path& end) {
  end = file;
  std::optional<uid_t> maker;
  bool makers_differ = false;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(end.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == kMostLinks) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
      makers_differ = makers_differ || (maker && *maker != info.st_uid);
      maker = info.st_uid;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t size = readlink(end.c_str(), target.data(), target.size());
    if (size < 0) return last_error();
    if (static_cast<size_t>(size) >= target.size()) return std::make_error_code(std::errc::filename_too_long);
    target.resize(static_cast<size_t>(size));
    // A link's relative target is read from the link's own folder.
    std::filesystem::path next(std::move(target));
    end = next.is_absolute() ? std::move(next) : end.parent_path() / next;
  }
  if (!maker) return {};
  struct stat info {};
  const std::filesystem::path folder = end.parent_path().empty() ? "." : end.parent_path();
  const bool found = stat(end.c_str(), &info) == 0 || (errno == ENOENT && stat(folder.c_str(), &info) == 0);
  if (makers_differ || !found || info.st_uid != *maker) return std::make_error_code(std::errc::permission_denied);
  return {};
}

}  // namespace

std::filesystem::path linked_file(const std::filesystem::path& file) {
  std::filesystem::path end;
  std::error_code error = follow_links(file, end);
  return !error || error == std::errc::permission_denied ? end : file;
}

std::error_code write_refusal(const std::filesystem::path& link_or_file) {
  std::filesystem::path file;
  if (std::error_code error = follow_links(link_or_file, file)) {
    return error == std::errc::permission_denied ? error : std::error_code{};
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return refusal_by_mode(file, info);
}

std::error_code replace_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes,
                                        std::filesystem::perms mode, bool sync) {
  // A link (the player keeps the file elsewhere) stays: the file it names is
  // the one replaced, in its own folder.
  std::filesystem::path file;
  if (std::error_code unfollowed = follow_links(link_or_file, file)) return unfollowed;
  struct stat existing {};
  const bool exists = stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (exists) {
    if (std::error_code refused = refusal_by_mode(file, existing)) return refused;
  }
  std::filesystem::path folder = file.parent_path();
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += ".tmp-";
  remove_stale_temporaries(folder, prefix);
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  // Owner and mode are set while the file is still empty, so a secret never
  // sits in a file others could read (a change of owner drops no bit of the
  // mode set after it).
  if (exists) keep_owner(fd, existing);
  std::error_code error;
  if (fchmod(fd, replacement_mode(exists ? &existing : nullptr, mode)) != 0 || !write_all(fd, bytes) || (sync && fsync(fd) != 0)) {
    error = last_error();
  }
  if (close(fd) != 0 && !error) error = last_error();
  if (!error && rename(pattern.c_str(), file.c_str()) != 0) error = last_error();
  if (error) {
    unlink(pattern.c_str());
    return error;
  }
  if (!sync) return {};
  // Make the rename itself last through a power cut; a failure here changes nothing already done.
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

}  // namespace tarn::platform
