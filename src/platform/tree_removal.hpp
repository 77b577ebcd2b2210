// Removing a tree of folders and files by descriptors: the folder that holds
// the tree is opened once, and every entry below is reached from its own
// opened folder, never through a link (a link is removed, not followed). A
// folder swapped for a link meanwhile therefore leads the removal nowhere
// else, and what the rights of the thread's file work refuse stays.
#pragma once

#include <filesystem>

namespace tarn::platform {

// Removes PATH (a file, a link, or a folder with all it holds); failures
// are ignored and what can't be removed stays.
void remove_tree_quietly(const std::filesystem::path& path);

// Removes everything inside the open folder FOLDER_FD, as remove_tree_quietly
// does, leaving the folder itself.
void empty_folder_quietly(int folder_fd);

}  // namespace tarn::platform
