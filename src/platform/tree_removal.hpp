// Removing a tree of folders and files by descriptors: the folder that holds
// the tree is opened once, and every entry below is reached from its own
// opened folder, never through a link (a link is removed, not followed). A
// folder swapped for a link meanwhile therefore leads the removal nowhere
// else, and what the launcher's rights refuse stays. Trees
// of any depth go with a few descriptors open: the walk keeps only the
// folder it empties open, and climbs back through "..", checked to be the
// folder it came down from. The walk stays on the tree's own file system:
// another one mounted inside it (a folder from elsewhere bound there, say)
// is left alone, and its mount point stays, its removal told as the system
// refuses it; one mounted at the tree's own place isn't emptied either.
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace tarn::platform {

// Removes PATH (a file, a link, or a folder with all it holds). What can't
// be removed stays, and the walk goes on with the rest; the answer is the
// first failure's system error (none when PATH is gone, or never was).
std::error_code remove_tree(const std::filesystem::path& path);
// The same within MEMORY_BUDGET bytes for what the walk remembers (the folders
// it is inside, the entries that stay; every other call takes 64 MiB). Past
// it the deeper folders stay; where an entry that stays can't be remembered
// the walk ends there, told as std::errc::not_enough_memory.
std::error_code remove_tree(const std::filesystem::path& path, size_t memory_budget);

// remove_tree with its failures ignored.
void remove_tree_quietly(const std::filesystem::path& path);

// Removes everything inside the open folder FOLDER_FD, as remove_tree_quietly
// does, leaving the folder itself.
void empty_folder_quietly(int folder_fd);

}  // namespace tarn::platform
