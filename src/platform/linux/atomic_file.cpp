#include "platform/atomic_file.hpp"

#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/folder_identity.hpp"
#include "platform/owned_fd.hpp"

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
constexpr size_t kTemporaryLetters = 6;

// A write killed between making its temporary file and the rename leaves the
// file behind; the next write of the same file removes those older than a
// minute (a younger one may belong to a writer still at work).
// PREFIX: ".{file name}.tmp-".
void remove_stale_temporaries(int folder, std::string_view prefix) {
  // A descriptor of its own: the listing moves its offset.
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  const size_t name_size = prefix.size() + kTemporaryLetters;
  time_t now = time(nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() != name_size || name.substr(0, prefix.size()) != prefix) continue;
    struct stat info {};
    if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < kStaleAfterSeconds) continue;
    unlinkat(folder, entry->d_name, 0);
  }
  closedir(dir);
}

// A new temporary file NAME in FOLDER, never one that was there (nor a link).
OwnedFd make_temporary(int folder, const std::string& prefix, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix;
    for (size_t i = 0; i < kTemporaryLetters; ++i) name += kLetters[arc4random_uniform(sizeof kLetters - 1)];
    OwnedFd fd(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return OwnedFd();
}

class FileRefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file refusal"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::append_only: return "it is marked append-only, so it can only be added to, never replaced";
      case FileRefusal::immutable: return "it is marked immutable, so nobody can change it";
      case FileRefusal::attributes_not_kept:
        return "its access list or extended attributes couldn't be given to its new copy, so it was kept as it was";
    }
    return "it can't be replaced";
  }
};

// The marks of the open file FD that forbid replacing it (the rename over it
// fails for root as well); none where its file system keeps no such marks.
std::error_code mark_refusal(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return {};
  if ((flags & FS_IMMUTABLE_FL) != 0) return FileRefusal::immutable;
  if ((flags & FS_APPEND_FL) != 0) return FileRefusal::append_only;
  return {};
}

// Why the regular file NAME in FOLDER (facts INFO, open as FD when it could
// be read) may not be replaced: its mode, its marks, or the system's access check.
std::error_code refusal_in(int folder, const char* name, const struct stat& info, int fd) {
  // Root could write a file whose write bits are all off (and runs the
  // tests): its mode bits say read-only, so it is, to anyone.
  if ((info.st_mode & 0222) == 0) return std::make_error_code(std::errc::permission_denied);
  if (fd >= 0) {
    if (std::error_code marked = mark_refusal(fd)) return marked;
  }
  const int refused = ::faccessat(folder, name, W_OK, AT_SYMLINK_NOFOLLOW | AT_EACCESS) == 0 ? 0 : errno;
  if (refused == EACCES || refused == EPERM || refused == EROFS) return {refused, std::system_category()};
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

bool is_private(std::filesystem::perms mode) { return (static_cast<mode_t>(mode) & 077) == 0; }

// Gives the replacement (still empty) the old file's owner and group, so that
// a file written by root stays the player's to write. Only root may give a
// file away; anyone may give theirs a group they belong to, so that is tried
// alone when both are refused. Where neither is allowed, the writer keeps it.
void keep_owner(int fd, const struct stat& existing) {
  if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // Neither allowed: the replacement is the writer's, with the old mode.
  }
}

// Attributes of the old content or given by the system (a file capability,
// an IMA or EVM signature, a security label): new content gets its own, or
// none. Root's thread keeps the right to set them while it acts as the
// player, so the choice can't be left to the system's refusal.
constexpr std::string_view kSecurityPrefix = "security.";
// The file system's own attributes: its access lists of every kind (POSIX,
// NFSv4, rich, SMB), which a file made private must not keep.
constexpr std::string_view kSystemPrefix = "system.";
// XFS shows root its access lists under these names as well: they go with
// their system.* names, never by these.
constexpr std::string_view kXfsAccessLists[] = {"trusted.SGI_ACL_FILE", "trusted.SGI_ACL_DEFAULT"};

// The system's list of attributes that copies skip, or keep only with the
// permissions (xattr.conf, as cp reads it). libattr reads the list into
// memory of its own on first use, unguarded: one caller at a time.
int system_copy_action(const std::string& name) {
  static std::mutex reading;
  std::lock_guard lock(reading);
  return attr_copy_action(name.c_str(), nullptr);
}

constexpr size_t kMostAttributeBytes = 64 << 10;  // the system's own bound on a value, and on the list of names

// The old file, open to read its attributes: for reading where the player
// may, else by its place alone (a file they may write but not read).
struct OldFile {
  OwnedFd fd;
  bool readable = false;
  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd.get()); }
};

ssize_t list_names(const OldFile& old, char* buffer, size_t size) {
  return old.readable ? flistxattr(old.fd.get(), buffer, size) : listxattr(old.proc_path().c_str(), buffer, size);
}

ssize_t read_value(const OldFile& old, const char* name, char* buffer, size_t size) {
  return old.readable ? fgetxattr(old.fd.get(), name, buffer, size)
                      : getxattr(old.proc_path().c_str(), name, buffer, size);
}

// Gives the replacement NEW_FD the extended attributes of the old file that
// attribute_fate carries: its access list among them, which the system also
// folds into the group bits of the mode as the old file had them, but no
// access list of any kind on a file turned private. One that can't be
// carried fails the write: the replacement would be more open, or less
// marked, than the player made it.
std::error_code carry_attributes(const OldFile& old, int new_fd, bool turned_private) {
  std::vector<char> names(kMostAttributeBytes);
  const ssize_t listed = list_names(old, names.data(), names.size());
  if (listed < 0) return errno == ENOTSUP ? std::error_code() : FileRefusal::attributes_not_kept;
  std::vector<char> value(kMostAttributeBytes);
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = names.data() + at;
    const size_t length = strnlen(name, static_cast<size_t>(listed) - at);
    at += length + 1;
    const std::string_view named(name, length);
    const AttributeFate fate = attribute_fate(named);
    if (fate == AttributeFate::left_behind || (turned_private && fate == AttributeFate::follows_privacy)) continue;
    const ssize_t size = read_value(old, name, value.data(), value.size());
    if (size < 0) {
      if (errno == ENODATA) continue;  // gone meanwhile
      return FileRefusal::attributes_not_kept;
    }
    if (fsetxattr(new_fd, name, value.data(), static_cast<size_t>(size), 0) != 0) return FileRefusal::attributes_not_kept;
  }
  return {};
}

// Where a chain of links leads, and whose links it went through.
struct FollowedLinks {
  std::filesystem::path end;  // the last path reached
  // The maker of the links when one was made by another user than root and
  // this process's own: the write may then only land on what they own.
  std::optional<uid_t> maker;
};

// FILE's chain of links followed to its end (the last path reached when the
// chain can't be followed: too long, or a link unreadable). A link made by
// another user than root and this process's own is followed only to a file
// of that user's (or, for one not there yet, into a folder of theirs): run
// as root, the launcher never writes through a link over what its maker
// could not; such a chain is refused with permission denied. The ends are
// checked here by path for the words of a refusal; the write checks them
// again on what it opened.
std::error_code follow_links(const std::filesystem::path& file, FollowedLinks& followed) {
  std::filesystem::path& end = followed.end;
  end = file;
  bool makers_differ = false;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(end.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == kMostLinksFollowed) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
      makers_differ = makers_differ || (followed.maker && *followed.maker != info.st_uid);
      followed.maker = info.st_uid;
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
  if (!followed.maker) return {};
  struct stat info {};
  const std::filesystem::path folder = end.parent_path().empty() ? "." : end.parent_path();
  const bool found = stat(end.c_str(), &info) == 0 || (errno == ENOENT && stat(folder.c_str(), &info) == 0);
  if (makers_differ || !found || info.st_uid != *followed.maker) return std::make_error_code(std::errc::permission_denied);
  return {};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

}  // namespace

AttributeFate attribute_fate(std::string_view name) {
  if (name.starts_with(kSecurityPrefix)) return AttributeFate::left_behind;
  if (name.starts_with(kSystemPrefix)) return AttributeFate::follows_privacy;
  for (std::string_view xfs_name : kXfsAccessLists) {
    if (name == xfs_name) return AttributeFate::left_behind;
  }
  switch (system_copy_action(std::string(name))) {
    case ATTR_ACTION_SKIP: return AttributeFate::left_behind;
    case ATTR_ACTION_PERMISSIONS: return AttributeFate::follows_privacy;
    default: return AttributeFate::carried;
  }
}

const std::error_category& file_refusal_category() {
  static const FileRefusalCategory category;
  return category;
}

std::filesystem::path linked_file(const std::filesystem::path& file) {
  FollowedLinks followed;
  std::error_code error = follow_links(file, followed);
  return !error || error == std::errc::permission_denied ? followed.end : file;
}

std::error_code write_refusal(const std::filesystem::path& link_or_file) {
  FollowedLinks followed;
  if (std::error_code error = follow_links(link_or_file, followed)) {
    return error == std::errc::permission_denied ? error : std::error_code{};
  }
  OwnedFd folder(open(folder_of(followed.end).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  const std::string name = followed.end.filename().string();
  struct stat info {};
  if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return {};
  OwnedFd fd(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return refusal_in(folder.get(), name.c_str(), info, fd.get());
}

std::error_code replace_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes,
                                        std::filesystem::perms mode, bool sync) {
  // A link (the player keeps the file elsewhere) stays: the file it names is
  // the one replaced, in its own folder.
  FollowedLinks followed;
  if (std::error_code unfollowed = follow_links(link_or_file, followed)) return unfollowed;
  const std::filesystem::path& file = followed.end;
  OwnedFd folder(open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return last_error();
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::is_a_directory);

  // From here on only the folder opened: what the checks look at is what is
  // written.
  struct stat folder_info {};
  if (fstat(folder.get(), &folder_info) != 0) return last_error();
  struct stat existing {};
  bool exists = fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // A link where the chain ended a moment ago: the place changed under us.
  if (exists && S_ISLNK(existing.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  exists = exists && S_ISREG(existing.st_mode);
  if (followed.maker && (exists ? existing.st_uid : folder_info.st_uid) != *followed.maker) {
    return std::make_error_code(std::errc::permission_denied);
  }
  OldFile old;
  if (exists) {
    old.fd.reset(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    old.readable = static_cast<bool>(old.fd);
    if (!old.fd) old.fd.reset(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old.fd) return last_error();
    // The file opened is the one whose facts are kept.
    if (fstat(old.fd.get(), &existing) != 0) return last_error();
    if (!S_ISREG(existing.st_mode)) return std::make_error_code(std::errc::operation_not_permitted);
    if (std::error_code refused = refusal_in(folder.get(), name.c_str(), existing, old.readable ? old.fd.get() : -1)) {
      return refused;
    }
  }
  const std::string prefix = "." + name + ".tmp-";
  remove_stale_temporaries(folder.get(), prefix);
  std::string temporary;
  OwnedFd fd = make_temporary(folder.get(), prefix, temporary);
  if (!fd) return last_error();
  // Owner, mode and attributes are set while the file is still empty, so a
  // secret never sits in a file others could read (a change of owner drops
  // no bit of the mode set after it).
  if (exists) keep_owner(fd.get(), existing);
  std::error_code error;
  if (fchmod(fd.get(), replacement_mode(exists ? &existing : nullptr, mode)) != 0) error = last_error();
  if (!error && exists) error = carry_attributes(old, fd.get(), is_private(mode));
  if (!error && (!write_all(fd.get(), bytes) || (sync && fsync(fd.get()) != 0))) error = last_error();
  if (close(fd.release()) != 0 && !error) error = last_error();
  if (!error && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) error = last_error();
  if (error) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    return error;
  }
  // Make the rename itself last through a power cut; a failure here changes nothing already done.
  if (sync) fsync(folder.get());
  return {};
}

}  // namespace tarn::platform
