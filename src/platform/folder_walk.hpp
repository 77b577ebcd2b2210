// A folder found by one walk from the file system's root, every link on the
// way followed by hand, keeping who owns each folder and link it passed: the
// rights the launcher takes over a project come from what this one walk saw,
// not from a path read again later, which the owner of any folder on it
// could have changed meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/folder_writers.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

// A folder, link or file the walk passed, with who may change it.
struct WalkStep {
  std::filesystem::path path;  // as walked: the links before it followed; see where()
  // Of a step walk_tree_below gives: the path of the folder that holds it
  // and its name, in place of PATH, valid only while the step is given (a
  // deep tree would cost a path as long as it is deep at every step).
  std::string_view folder;
  std::string_view name;
  uint32_t uid = 0;            // its owner
  uint32_t gid = 0;
  bool link = false;
  bool file = false;  // a regular file: its owner and writers may change what it says
  // Of a link: the folder that holds it is sticky, so the link's owner may
  // remove it and put another in its place. Elsewhere only those who may
  // change that folder can, and no link's target can be changed in place.
  bool in_sticky_folder = false;
  // Of a folder: who else may change what it holds; where the walk ended
  // here, also those its default access list lets write what is made in it.
  // Of a file: who else may write it.
  FolderWriters writers;
  // The walk ended in this folder: the work it leads to makes entries here,
  // rather than only passing through an entry already there.
  bool walk_ended_here = false;
  uint64_t device = 0;  // what it is, whatever its path: device and inode
  uint64_t inode = 0;

  // Its path as walked, made from FOLDER and NAME where PATH is empty.
  std::filesystem::path where() const;
};

struct WalkedFolder {
  std::filesystem::path real;  // the folder's own path, with no link in it
  OwnedFd fd;                  // the folder itself, as the walk found it
  std::vector<WalkStep> steps;  // every folder and link passed, the folder last
};

// Walks to the folder PATH (made absolute against the working folder). No
// more than 40 links are followed, as the system itself allows. BETWEEN_STEPS,
// when given, runs after each step (tests change the folders there).
// Failure: "{PATH}: {system's error text}".
Result<WalkedFolder> walk_to_folder(const std::filesystem::path& path,
                                    const std::function<void()>& between_steps = nullptr);

// Every folder and link passed walking to PATH from the file system's root
// (PATH made absolute against the working folder), then PATH itself where it
// is a folder or a file: what the work that uses PATH relies on. Where PATH
// is a folder or not there yet, the last folder reached is where the work
// makes entries (walk_ended_here, its default access list counted); where it
// is a file, the folder that holds it is only passed. The walk ends quietly
// where a part isn't there; links are followed as walk_to_folder follows them.
std::vector<WalkStep> walk_to_entry(const std::filesystem::path& path);

// The folders and links passed walking RELATIVE down from FOLDER, links
// followed the same way; the walk ends quietly where a part isn't there or
// isn't a folder (FOLDER itself, when it ends there, isn't among them).
std::vector<WalkStep> walk_below(const WalkedFolder& folder, const std::filesystem::path& relative);

// The most folders, files and links walk_tree_below takes: past it, a tree is
// refused rather than checked.
inline constexpr size_t kMostTreeSteps = 1'000'000;

// Every folder, file and link at any depth below RELATIVE inside FOLDER, RELATIVE
// itself included (the folders and links on the way to it are walk_below's):
// the launcher makes files anywhere in such a tree, so whoever may change any
// folder of it can lead that work elsewhere. A link is a step of its own and
// is followed by hand as walk_below follows it, the folders it passes on its
// way given as passed; the folder it leads to is a folder of the tree, walked
// like the rest (where it leads to no folder, the last folder it reached is
// where the work would make entries, and is marked so). A file is a step of
// its own, with who may write it: the work reads its files as instructions,
// runs them or writes into them. Each folder of the tree is a step with walk_ended_here set and its default
// access list's writers counted. Every folder is walked once, known by its
// device and inode, so links and mounts that lead back end; a folder reached
// only through more than 40 links in one path, which no path the system
// follows could reach, is not walked. Descriptors only: a folder is entered
// by name from the one above it, never through a link, and left through "..",
// checked to be the folder it came down from; the walk holds few
// descriptors whatever the tree's depth. A missing RELATIVE gives no steps,
// and a file its own step alone.
//
// EACH gets every step as it is found (a failure it gives ends the walk with
// that failure), so a caller need not keep them all. Failures, each naming
// the folder: one that can't be read ("{path}: {system's error text}"), one
// moved while walked ("{path}: it moved while the launcher looked through
// it"), and a tree past MOST_STEPS folders, files and links ("{RELATIVE's path}:
// it holds more than {MOST_STEPS} folders, files and links, more than the launcher
// looks through").
Status walk_tree_below(const WalkedFolder& folder, const std::filesystem::path& relative,
                       const std::function<Status(WalkStep&&)>& each, size_t most_steps = kMostTreeSteps);

// Whether RELATIVE inside FOLDER is a regular file, or a folder (links followed).
bool regular_file_below(const WalkedFolder& folder, const std::filesystem::path& relative);
bool folder_below(const WalkedFolder& folder, const std::filesystem::path& relative);

}  // namespace tarn::platform
