#include "platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/owned_fd.hpp"

namespace tarn::platform {
namespace {

// Deeper folders than this stay: each level holds a descriptor while its
// contents go, and no tree the launcher makes comes near it.
constexpr size_t kDeepestLevel = 256;

struct Level {
  DIR* listing;      // owns the folder's descriptor
  std::string name;  // its name in the level above
};

DIR* open_listing(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) close(fd);
  return listing;
}

// Empties the folder LISTING (owned here) and every folder below it, with an
// explicit stack instead of recursion; removes each emptied sub-folder.
void empty_listing(DIR* listing) {
  std::vector<Level> levels{{listing, ""}};
  while (!levels.empty()) {
    Level& level = levels.back();
    const int fd = dirfd(level.listing);
    errno = 0;
    const dirent* entry = readdir(level.listing);
    if (entry == nullptr) {
      const std::string name = std::move(level.name);
      closedir(level.listing);
      levels.pop_back();
      if (!levels.empty()) unlinkat(dirfd(levels.back().listing), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (unlinkat(fd, name, 0) == 0 || errno != EISDIR) continue;
    if (levels.size() >= kDeepestLevel) continue;
    if (DIR* below = open_listing(fd, name)) levels.push_back({below, name});
  }
}

}  // namespace

void remove_tree_quietly(const std::filesystem::path& given) {
  const std::filesystem::path path = given.filename().empty() ? given.parent_path() : given;  // "a/b/" is "a/b"
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return;
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  OwnedFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  if (unlinkat(folder.get(), name.c_str(), 0) == 0 || errno != EISDIR) return;
  if (DIR* listing = open_listing(folder.get(), name.c_str())) {
    empty_listing(listing);
    unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
  }
}

void empty_folder_quietly(int folder_fd) {
  if (DIR* listing = open_listing(folder_fd, ".")) empty_listing(listing);
}

}  // namespace tarn::platform
