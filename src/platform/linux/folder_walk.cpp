#include "platform/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "platform/linux/folder_identity.hpp"

namespace tarn::platform {
namespace fs = std::filesystem;
namespace {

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

WalkStep step_of(const fs::path& shown, int fd, const struct stat& info, FolderUse use = FolderUse::passed) {
  WalkStep step;
  step.path = shown;
  step.uid = info.st_uid;
  step.gid = info.st_gid;
  step.link = S_ISLNK(info.st_mode);
  step.file = S_ISREG(info.st_mode);
  step.device = info.st_dev;
  step.inode = info.st_ino;
  // Without a descriptor (FD -1) the caller asks for the writers itself.
  if (fd >= 0 && (S_ISDIR(info.st_mode) || step.file)) {
    step.writers = folder_writers(fd, info.st_mode, info.st_gid, use);
  }
  step.walk_ended_here = use == FolderUse::made_in;
  return step;
}

// Whether the folder open as FD is sticky; one that can't be told counts as sticky.
bool sticky_folder(int fd) {
  struct stat info {};
  return fstat(fd, &info) != 0 || (info.st_mode & S_ISVTX) != 0;
}

constexpr size_t kNoStep = SIZE_MAX;

// Walks PARTS down from AT (a folder, the step AT_STEP of STEPS where it is
// one); STEPS gets every folder, link and file passed, and the folder the
// walk ends in is marked so. The error of the step that failed, or none with
// AT the folder reached; where FILE_MAY_END, a file as the last part ends the
// walk well too, with AT the folder that holds it, only passed.
std::error_code walk(OwnedFd& at, fs::path& shown, std::deque<std::string> parts, std::vector<WalkStep>& steps,
                     const std::function<void()>& between_steps, size_t at_step = kNoStep,
                     bool file_may_end = false) {
  auto end_here = [&](std::error_code error) {
    if (at_step != kNoStep) {
      // The work makes its entries here: what will be made counts too.
      steps[at_step].walk_ended_here = true;
      steps[at_step].writers = folder_writers(at.get(), FolderUse::made_in);
    }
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
      steps.back().in_sticky_folder = sticky_folder(at.get());
      if (++links > kMostLinksFollowed) return end_here(std::make_error_code(std::errc::too_many_symbolic_link_levels));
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
    if (!S_ISDIR(info.st_mode)) {
      if (file_may_end && parts.empty() && S_ISREG(info.st_mode)) return {};
      return end_here(std::make_error_code(std::errc::not_a_directory));
    }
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
  if (std::error_code failed = walk(folder.fd, shown, parts_of(absolute), folder.steps, between_steps, 0)) {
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

std::vector<WalkStep> walk_to_entry(const fs::path& path) {
  std::vector<WalkStep> steps;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  OwnedFd at = open_step(AT_FDCWD, "/");
  struct stat root {};
  if (ec || !at || fstat(at.get(), &root) != 0) {
    // Nothing could be looked at: the root as anyone's, so nothing relies on it.
    WalkStep unknown;
    unknown.path = path;
    unknown.writers.anyone = true;
    steps.push_back(std::move(unknown));
    return steps;
  }
  steps.push_back(step_of("/", at.get(), root));
  fs::path shown = "/";
  (void)walk(at, shown, parts_of(absolute), steps, nullptr, 0, true);
  return steps;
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

// What the tree walk may hold for the folders it is inside and those it has
// seen: far more than any real tree needs.
constexpr size_t kMostHeldBytes = size_t{256} << 20;
constexpr size_t kSeenCost = 64;  // one entry of a set of identities, about

// An entry as getdents64 gives it (the C library declares none).
struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

using Identity = FolderIdentity;
using IdentityHash = FolderIdentityHash;

std::string too_many_text(const fs::path& top, size_t most_steps) {
  return path_text(top) + ": it holds more than " + std::to_string(most_steps) +
         " folders, files and links, more than the launcher looks through";
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// How many folders the walk keeps open on its way down, besides those that
// hold a link it followed: a few, where the process may open few files.
size_t folders_kept_open() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 16, 1, 64);
}

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One walk of a tree, depth first. It keeps the folders on its way down open
// as far as a few levels up; above those it climbs back through "..",
// checked to be the folder it came down from. A folder entered through a
// link keeps the one holding the link open until it is left.
class TreeWalk {
 public:
  TreeWalk(const std::function<Status(WalkStep&&)>& each, size_t most_steps, fs::path top)
      : each_(each), most_steps_(most_steps), top_(std::move(top)), kept_open_(folders_kept_open()) {}

  Status run(const WalkedFolder& folder, const fs::path& relative) {
    std::deque<std::string> parts = parts_of(relative);
    while (!parts.empty() && parts.back() == ".") parts.pop_back();
    if (parts.empty()) {  // the folder itself
      OwnedFd at(openat(folder.fd.get(), ".", kListFlags));
      struct stat info {};
      if (!at || fstat(at.get(), &info) != 0) return failure(folder.real.native(), errno);
      if (Status given = give(step_of(folder.real, at.get(), info, FolderUse::made_in)); !given) return given;
      shown_ = folder.real.native();
      if (Status entered = enter(std::move(at), identity_of(info), {}, std::nullopt); !entered) return entered;
    } else {
      const std::string last = std::move(parts.back());
      parts.pop_back();
      OwnedFd at(fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
      if (!at) return failure(folder.real.native(), errno);
      fs::path shown = folder.real;
      std::vector<WalkStep> way;  // walk_below's steps, not the tree's
      if (walk(at, shown, std::move(parts), way, nullptr)) return Status::success();
      start_ = std::move(at);
      shown_ = shown.native();
      if (Status seen = visit(last, DT_UNKNOWN); !seen) return seen;
      start_.reset();
    }
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.names.empty()) {
        if (Status left = leave(); !left) return left;
        continue;
      }
      const Name name = std::move(frame.names.back());
      frame.names.pop_back();
      if (Status seen = visit(name.text, name.type); !seen) return seen;
    }
    return Status::success();
  }

 private:
  struct Name {
    std::string text;
    unsigned char type = DT_UNKNOWN;  // as the listing gave it
  };

  // A folder the walk is inside.
  struct Frame {
    Identity id;
    OwnedFd fd;                // open, unless it was let go to keep few open
    std::vector<Name> names;   // its entries still to look at: folders, links, those of unknown kind
    size_t held = 0;           // what it holds, counted in held_
    size_t shown_size = 0;     // shown_'s length before it was entered
    bool through_link = false;  // entered through a link: the folder above holds the link
    std::string holder_shown;  // then the path of the folder above, to go back to
  };

  static Status failure(const std::string& path, int error) {
    return Status::failure(path_text(fs::path(path)) + ": " + os_error_text({error, std::system_category()}));
  }

  int at() const { return frames_.empty() ? start_.get() : frames_.back().fd.get(); }

  // Gives STEP unless it was given already: a folder passed once more, or
  // where the work makes entries once more, says nothing new.
  Status give(WalkStep&& step) {
    auto [known, added] = given_.try_emplace({step.device, step.inode}, step.walk_ended_here);
    if (!added) {
      if (known->second || !step.walk_ended_here) return Status::success();
      known->second = true;
    }
    held_ += kSeenCost;
    if (++steps_ > most_steps_ || held_ > kMostHeldBytes) return Status::failure(too_many_text(top_, most_steps_));
    return each_(std::move(step));
  }

  // The step of the entry NAME of the folder the walk is in: its path is
  // made only when asked (WalkStep::where), so a deep tree costs no path as
  // long as it is deep at every step.
  WalkStep step_here(const std::string& name, int fd, const struct stat& info, FolderUse use = FolderUse::passed) {
    WalkStep step = step_of({}, fd, info, use);
    step.folder = shown_;
    step.name = name;
    return step;
  }

  // The entry NAME of the folder the walk is in, of the kind TYPE as listed.
  Status visit(const std::string& name, unsigned char type) {
    if (type != DT_LNK && type != DT_REG) {
      OwnedFd entry(openat(at(), name.c_str(), kListFlags));
      if (entry) {
        struct stat info {};
        if (fstat(entry.get(), &info) != 0) return failure(joined(shown_, name), errno);
        const Identity id = identity_of(info);
        if (entered_.contains(id)) return Status::success();  // a mount or a link led back
        if (Status given = give(step_here(name, entry.get(), info, FolderUse::made_in)); !given) return given;
        return enter(std::move(entry), id, name, std::nullopt);
      }
      if (errno == ENOENT) return Status::success();  // gone meanwhile
      if (errno != ENOTDIR && errno != ELOOP) return failure(joined(shown_, name), errno);
    }
    if (type != DT_LNK) {
      // A file, or a link (the listing may not tell kinds, or it was swapped
      // in meanwhile): asked by name, as a tree holds many files.
      struct stat own {};
      if (fstatat(at(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Status::success() : failure(joined(shown_, name), errno);
      }
      if (S_ISREG(own.st_mode)) {
        WalkStep step = step_here(name, -1, own);
        step.writers = entry_writers(at(), name.c_str(), own.st_mode, own.st_gid);
        return give(std::move(step));
      }
      if (S_ISDIR(own.st_mode) && type == DT_REG) return visit(name, DT_UNKNOWN);  // a folder now
      if (!S_ISLNK(own.st_mode)) return Status::success();
    }
    return follow(name);
  }

  // The link NAME of the folder the walk is in, followed by hand; the folder
  // it leads to is walked next.
  Status follow(const std::string& name) {
    if (links_deep_ >= kMostLinksFollowed) {  // given, not followed: no path could lead on through it
      OwnedFd link(openat(at(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat info {};
      if (!link || fstat(link.get(), &info) != 0) return errno == ENOENT ? Status::success() : failure(shown_, errno);
      WalkStep step = step_here(name, link.get(), info);
      step.in_sticky_folder = sticky_folder(at());
      return give(std::move(step));
    }
    OwnedFd from(fcntl(at(), F_DUPFD_CLOEXEC, 0));
    if (!from) return failure(shown_, errno);
    fs::path shown = shown_;
    std::vector<WalkStep> way;
    const std::error_code failed = walk(from, shown, {name}, way, nullptr);
    for (WalkStep& step : way) {
      if (Status given = give(std::move(step)); !given) return given;
    }
    if (failed) return Status::success();  // it leads to no folder: its steps said where it ends
    OwnedFd reached(openat(from.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!reached || fstat(reached.get(), &info) != 0) return failure(shown.native(), errno);
    const Identity id = identity_of(info);
    if (entered_.contains(id)) return Status::success();
    return enter(std::move(reached), id, {}, shown.native());
  }

  // Makes the folder FOLDER (open for reading) the one the walk is in, with
  // its entries still to look at: the entry NAME of the folder the walk was
  // in, or where a link led, shown as LINK_LEADS_TO.
  Status enter(OwnedFd folder, Identity id, std::string_view name, std::optional<std::string> link_leads_to) {
    Frame frame;
    frame.id = id;
    if (link_leads_to) {
      frame.through_link = true;
      frame.holder_shown = std::exchange(shown_, std::move(*link_leads_to));
      frame.held += frame.holder_shown.size();
      ++links_deep_;
    } else {
      frame.shown_size = shown_.size();
      if (!name.empty()) {
        if (shown_.empty() || shown_.back() != '/') shown_ += '/';
        shown_ += name;
      }
    }
    // Pushed before the listing, so that a failure below leaves the walk
    // as consistent as a success (the walk ends on a failure anyway).
    frame.fd = std::move(folder);
    frames_.push_back(std::move(frame));
    Frame& entered = frames_.back();
    if (listing_.empty()) listing_.resize(size_t{32} << 10);
    for (;;) {
      const long got = syscall(SYS_getdents64, entered.fd.get(), listing_.data(), listing_.size());
      if (got < 0) return failure(shown_, errno);
      if (got == 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const linux_dirent64*>(listing_.data() + at);
        at += entry->d_reclen;
        // Folders and links can lead work elsewhere, and the work reads, runs
        // or writes files; the rest (pipes, devices, sockets) it leaves alone.
        const unsigned char type = entry->d_type;
        if (type != DT_DIR && type != DT_LNK && type != DT_REG && type != DT_UNKNOWN) continue;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entered.names.push_back({entry->d_name, type});
        entered.held += sizeof(Name) + entered.names.back().text.size();
      }
      if (held_ + entered.held > kMostHeldBytes) return Status::failure(too_many_text(top_, most_steps_));
    }
    entered.held += sizeof(Frame) + kSeenCost;
    held_ += entered.held;
    if (held_ > kMostHeldBytes) return Status::failure(too_many_text(top_, most_steps_));
    entered_.insert(id);
    let_go_above();
    return Status::success();
  }

  // Closes the highest folder still open above the last few, unless a link
  // the walk followed lies in it.
  void let_go_above() {
    if (frames_.size() <= kept_open_ + 1) return;
    const size_t i = frames_.size() - 1 - kept_open_;
    Frame& above = frames_[i - 1];
    if (!frames_[i].through_link) above.fd.reset();
  }

  // The folder the walk is in is done with: back to the one it came from.
  Status leave() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    held_ -= done.held - kSeenCost;  // what it was stays known
    if (frames_.empty()) return Status::success();
    if (done.through_link) {
      shown_ = std::move(done.holder_shown);
      --links_deep_;
      return Status::success();
    }
    if (!frames_.back().fd) {
      OwnedFd above = climb_checked(done.fd.get(), frames_.back().id, kListFlags & ~O_NOFOLLOW);
      if (!above) return Status::failure(path_text(fs::path(shown_)) + ": it moved while the launcher looked through it");
      frames_.back().fd = std::move(above);
    }
    shown_.resize(done.shown_size);
    return Status::success();
  }

  const std::function<Status(WalkStep&&)>& each_;
  const size_t most_steps_;
  const fs::path top_;
  const size_t kept_open_;
  OwnedFd start_;       // the folder that holds the tree's top, until that is entered
  std::string shown_;   // the path of the folder the walk is in, as walked
  std::vector<Frame> frames_;
  std::vector<char> listing_;  // one buffer for every folder's entries
  int links_deep_ = 0;  // frames entered through a link
  std::unordered_set<Identity, IdentityHash> entered_;
  std::unordered_map<Identity, bool, IdentityHash> given_;  // whether given as where entries are made
  size_t steps_ = 0;
  size_t held_ = 0;
};

}  // namespace

fs::path WalkStep::where() const {
  if (!path.empty() || name.empty()) return path;
  return joined(std::string(folder), name);
}

Status walk_tree_below(const WalkedFolder& folder, const fs::path& relative,
                       const std::function<Status(WalkStep&&)>& each, size_t most_steps) {
  return TreeWalk(each, most_steps, folder.real / relative).run(folder, relative);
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
