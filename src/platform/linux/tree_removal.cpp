#include "platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/folder_identity.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {
namespace {

// What the walk may hold in memory for the folders between the top and the
// one it empties (a name and a few numbers each) and for the entries it
// leaves: enough for trees far deeper than any archive can name. Past it the
// deeper folders stay, and where an entry that stays can't be remembered the
// walk ends there.
constexpr size_t kMemoryBudget = size_t{64} << 20;
constexpr size_t kStayedCost = 64;  // what one entry of the stayed set costs, about

// How often the walk finds its way back from the top after the tree changed
// under it, before it stops: only a tree moved about without end needs more.
constexpr int kMostDetours = 64;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Identity = FolderIdentity;

// The mount the open FD lies on: the system's mount id where it gives one,
// else its device (a bind mount of the same file system then goes unseen).
struct Mount {
  uint64_t id = 0;
  bool by_id = false;
  bool operator==(const Mount&) const = default;
};

bool mount_of(int fd, Mount& out) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) return false;
  if ((info.stx_mask & STATX_MNT_ID) != 0) {
    out = {info.stx_mnt_id, true};
  } else {
    out = {makedev(info.stx_dev_major, info.stx_dev_minor), false};
  }
  return true;
}

// One folder between the top and the folder being emptied.
struct Level {
  Identity id;            // to know it again on the way back up
  std::string name;       // its name in the level above (empty for the top)
  ino_t entry_ino = 0;    // its inode number as the listing above gave it
  long resume = 0;        // where its own listing goes on after a folder below
  bool resumed = false;   // its listing went on from RESUME: one more pass from the start ends it
};

// Empties the folder TOP with only a few descriptors open whatever its depth:
// the folder being emptied, and briefly the one above or below it. Going
// down opens a folder by its name, never through a link; going back up opens
// ".." and checks it is the very folder the walk came down from. When it is
// not (a folder of the tree was moved away meanwhile), the walk finds its way
// down again from the top by the remembered names, each checked the same way,
// and what moved away is left where it went.
class Walk {
 public:
  explicit Walk(int top, size_t budget = kMemoryBudget) : top_(top), budget_(budget) {}

  int run() {
    const std::optional<Identity> top_id = folder_identity(top_);
    if (!top_id || !mount_of(top_, mount_)) return errno;
    levels_.push_back({*top_id, "", 0, 0, false});
    OwnedFd first(openat(top_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!first || (listing_ = fdopendir(first.get())) == nullptr) return errno;
    first.release();
    while (listing_ != nullptr && !over_budget_) step();
    // Past the bound the walk ends: that is what is told, whatever failed before.
    return over_budget_ ? ENOMEM : first_error_;
  }

  ~Walk() {
    if (listing_ != nullptr) closedir(listing_);
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  // Reads the next entry of the folder being emptied and deals with it.
  void step() {
    errno = 0;
    const dirent* entry = readdir(listing_);
    if (entry == nullptr) {
      Level& level = levels_.back();
      if (errno != 0) {
        note(errno);
      } else if (level.resumed) {
        // A listing resumed at a remembered place may have passed entries by
        // on file systems that count places rather than mark them.
        level.resumed = false;
        rewinddir(listing_);
        return;
      }
      go_up();
      return;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    const ino_t ino = entry->d_ino;
    if (stayed_.contains({levels_.size() - 1, ino})) return;
    const int fd = dirfd(listing_);
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!folder) {
      if (unlinkat(fd, name, 0) == 0 || errno == ENOENT) return;
      if (errno != EISDIR) {
        note(errno);  // met again, and tried again, only by a later pass
        return;
      }
    }
    if (unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    if (errno == ENOTDIR) {  // a file or a link in its place meanwhile
      if (unlinkat(fd, name, 0) != 0) note(errno);
      return;
    }
    // Not empty, or this folder refuses it: what is inside goes all the same.
    if (errno != ENOTEMPTY && errno != EEXIST) note(errno);
    go_down(name, ino);
  }

  void go_down(const char* name, ino_t ino) {
    const size_t depth = levels_.size() - 1;
    if (memory_ + sizeof(Level) + std::strlen(name) + kStayedCost > budget_) {
      note(ENOMEM);
      stay(depth, ino);
      return;
    }
    OwnedFd below(openat(dirfd(listing_), name, kFolderFlags));
    std::optional<Identity> id;
    Mount mount;
    if (!below) {
      if (errno == ELOOP || errno == ENOTDIR) {  // swapped for a link or a file meanwhile: that goes
        if (unlinkat(dirfd(listing_), name, 0) == 0 || errno == ENOENT) return;
      }
      if (errno == ENOENT) return;
      note(errno);
      stay(depth, ino);
      return;
    }
    if (!(id = folder_identity(below.get())) || !mount_of(below.get(), mount)) {
      note(errno);
      stay(depth, ino);
      return;
    }
    if (!(mount == mount_)) {
      // Another file system mounted here: what it holds isn't the tree's.
      // The mount point stays, as its removal above has told.
      stay(depth, ino);
      return;
    }
    DIR* listing = fdopendir(below.get());
    if (listing == nullptr) {
      note(errno);
      stay(depth, ino);
      return;
    }
    below.release();
    levels_.back().resume = telldir(listing_);
    levels_.push_back({*id, name, ino, 0, false});  // NAME lies in the listing above: kept before it closes
    closedir(std::exchange(listing_, listing));
    memory_ += sizeof(Level) + levels_.back().name.size();
  }

  // The folder being emptied is done with: back to the one above, which
  // removes it (it stays when it can't, and the listing above passes it by).
  void go_up() {
    if (levels_.size() == 1) {
      closedir(std::exchange(listing_, nullptr));
      return;
    }
    OwnedFd above;
    const size_t at = levels_.size() - 2;
    if (at == 0) {
      above.reset(openat(top_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
      above = climb_checked(dirfd(listing_), levels_[at].id, kFolderFlags);
    }
    closedir(std::exchange(listing_, nullptr));
    const Level done = pop();
    if (!above) {
      find_way_back();
      return;
    }
    if (unlinkat(above.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(errno);
      stay(at, done.entry_ino);
    }
    resume(std::move(above));
  }

  // Opens the levels again from the top by their names, as far as each is
  // still the folder it was; the first that is not is dropped with all below it.
  void find_way_back() {
    if (++detours_ > kMostDetours) {
      note(EAGAIN);
      return;
    }
    OwnedFd at(openat(top_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) {
      note(errno);
      return;
    }
    for (size_t i = 1; i < levels_.size(); ++i) {
      OwnedFd next(openat(at.get(), levels_[i].name.c_str(), kFolderFlags));
      const std::optional<Identity> id = next ? folder_identity(next.get()) : std::nullopt;
      if (!id || !(*id == levels_[i].id)) {
        while (levels_.size() > i) pop();
        break;
      }
      at = std::move(next);
    }
    resume(std::move(at));
  }

  void resume(OwnedFd folder) {
    DIR* listing = fdopendir(folder.get());
    if (listing == nullptr) {
      note(errno);
      return;  // the walk ends: without a listing there is no way on
    }
    folder.release();
    listing_ = listing;
    Level& level = levels_.back();
    seekdir(listing_, level.resume);
    level.resumed = true;
  }

  Level pop() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    memory_ -= sizeof(Level) + done.name.size();
    const size_t depth = levels_.size();  // the popped level's own entries
    auto from = stayed_.lower_bound({depth, 0});
    memory_ -= static_cast<size_t>(std::distance(from, stayed_.end())) * kStayedCost;
    stayed_.erase(from, stayed_.end());
    return done;
  }

  // Remembers an entry that stays, so no listing tries it again; past the
  // bound the walk ends, as a listing that forgot it might try it for ever.
  void stay(size_t depth, ino_t ino) {
    if (stayed_.contains({depth, ino})) return;
    if (memory_ + kStayedCost > budget_) {
      over_budget_ = true;
      return;
    }
    stayed_.insert({depth, ino});
    memory_ += kStayedCost;
  }

  void note(int error) {
    if (first_error_ == 0 && error != ENOENT && error != 0) first_error_ = error;
  }

  const int top_;
  const size_t budget_;
  Mount mount_;                 // the tree's own file system
  bool over_budget_ = false;    // the walk ran out of memory for what it must remember
  DIR* listing_ = nullptr;      // the folder being emptied, owning its descriptor
  std::vector<Level> levels_;   // [0] is the top
  // Entries that stay, by the depth of the folder holding them: each listing
  // passes them by rather than trying them again and again.
  std::set<std::pair<size_t, ino_t>> stayed_;
  size_t memory_ = 0;
  int detours_ = 0;
  int first_error_ = 0;
};

}  // namespace

std::error_code remove_tree(const std::filesystem::path& given) { return remove_tree(given, kMemoryBudget); }

std::error_code remove_tree(const std::filesystem::path& given, size_t memory_budget) {
  const std::filesystem::path path = given.filename().empty() ? given.parent_path() : given;  // "a/b/" is "a/b"
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  // Nothing there, or gone meanwhile, is what was asked for.
  auto error = [](int code) {
    return code == ENOENT ? std::error_code() : std::error_code(code, std::system_category());
  };
  OwnedFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return error(errno);
  // Twice at most: a folder swapped for a link or a file between the steps
  // is removed as what it became.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return error(errno);
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(folder.get(), name.c_str(), 0) == 0) return {};
      if (errno != EISDIR) return error(errno);
    }
    OwnedFd tree(openat(folder.get(), name.c_str(), kFolderFlags));
    if (!tree) {
      if (errno == ELOOP || errno == ENOTDIR) continue;
      return error(errno);
    }
    // A file system mounted at the tree's own place isn't the tree's to empty.
    Mount above;
    Mount own;
    if (!mount_of(folder.get(), above) || !mount_of(tree.get(), own)) return error(errno);
    const int emptied = own == above ? Walk(tree.get(), memory_budget).run() : 0;
    if (unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0) return {};
    return error(emptied != 0 ? emptied : errno);
  }
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

void remove_tree_quietly(const std::filesystem::path& path) { (void)remove_tree(path); }

void empty_folder_quietly(int folder_fd) { (void)Walk(folder_fd).run(); }

}  // namespace tarn::platform
