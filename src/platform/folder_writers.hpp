// Who, besides a folder's owner, may make, rename and remove entries in it:
// anyone of those can lead work done in the folder elsewhere, by putting a
// link or a folder of their own where the work expects one.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn::platform {

struct FolderWriters {
  std::vector<uint32_t> users;   // named in its access list
  std::vector<uint32_t> groups;  // its own group, and groups named in its access list
  bool anyone = false;           // others may write it
  // Only an entry's owner (and the folder's) may rename or remove it, though
  // the others above may still make new entries (/tmp).
  bool sticky = false;
};

// The writers of the folder FOLDER_FD (any descriptor of it, O_PATH too):
// from its access list (within its mask) where it has one, else from its
// mode bits.
FolderWriters folder_writers(int folder_fd);

}  // namespace tarn::platform
