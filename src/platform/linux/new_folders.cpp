#include "platform/new_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/owned_fd.hpp"

namespace tarn::platform {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::error_code error_of(int code) { return {code, std::system_category()}; }

}  // namespace

FoldersMade make_folder_path(const std::filesystem::path& folder) {
  FoldersMade made;
  std::filesystem::path so_far = folder.root_path();
  OwnedFd at(::open(folder.is_absolute() ? "/" : ".", kWalkFlags));
  if (!at) {
    made.error = error_of(errno);
    return made;
  }
  for (const auto& part : folder.relative_path()) {
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;  // a trailing separator, or this folder
    so_far /= part;
    OwnedFd next(::openat(at.get(), name.c_str(), kWalkFlags));
    bool taken = false;  // the name was there when this folder was to be made
    if (!next && errno == ENOENT) {
      if (::mkdirat(at.get(), name.c_str(), kFolderMode) != 0) {
        if (errno != EEXIST) {
          made.error = error_of(errno);
          return made;
        }
        taken = true;
      }
      next.reset(::openat(at.get(), name.c_str(), kWalkFlags));
    }
    if (!next) {
      const int error = errno;
      made.error = error_of(error);
      // Not a folder (ENOTDIR), round in circles (ELOOP), or a name that was
      // taken and still leads nowhere (a link to nothing): told as what was
      // met, whatever stands there by now.
      if (error == ENOTDIR || error == ELOOP || (error == ENOENT && taken)) {
        struct stat own {};
        made.in_the_way = so_far;
        made.link = error != ENOTDIR ||
                    (::fstatat(at.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode));
        if (error == ENOENT) made.error = std::make_error_code(std::errc::file_exists);
      }
      return made;
    }
    at = std::move(next);
  }
  return made;
}

std::error_code make_one_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kFolderMode) != 0) return error_of(errno);
  return {};
}

}  // namespace tarn::platform
