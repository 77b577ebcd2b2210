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
#include <vector>

#include "core/result.hpp"
#include "platform/folder_writers.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

// A folder or link the walk passed, with who may change it.
struct WalkStep {
  std::filesystem::path path;  // as walked: the links before it followed
  uint32_t uid = 0;            // its owner
  uint32_t gid = 0;
  bool link = false;
  FolderWriters writers;  // of a folder: who else may change what it holds
  // The walk ended in this folder: the work it leads to makes entries here,
  // rather than only passing through an entry already there.
  bool walk_ended_here = false;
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

// The folders and links passed walking RELATIVE down from FOLDER, links
// followed the same way; the walk ends quietly where a part isn't there or
// isn't a folder (FOLDER itself, when it ends there, isn't among them).
std::vector<WalkStep> walk_below(const WalkedFolder& folder, const std::filesystem::path& relative);

// Whether RELATIVE inside FOLDER is a regular file, or a folder (links followed).
bool regular_file_below(const WalkedFolder& folder, const std::filesystem::path& relative);
bool folder_below(const WalkedFolder& folder, const std::filesystem::path& relative);

}  // namespace tarn::platform
