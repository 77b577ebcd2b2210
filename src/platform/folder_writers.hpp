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

// How the work uses a folder.
enum class FolderUse {
  passed,   // it only goes through an entry already there
  made_in,  // it makes entries here: a folder it makes gets the folder's
            // default access list, so those that list lets write count too
};

// The writers of the folder FOLDER_FD (any descriptor of it, O_PATH too):
// from its access list (within its mask) where it has one, else from its
// mode bits. Where USE is made_in, also every user and group its default
// access list lets write (within that list's mask), its own group where the
// default list's group entry writes and new entries take that group (the
// folder is set-group-ID), and anyone where the default list's "other"
// writes: whatever is made in the folder starts with that list, and a
// program that makes it with a wide mode (the game, a helper) leaves that
// write in place.
FolderWriters folder_writers(int folder_fd, FolderUse use = FolderUse::passed);

// The same, where the caller has the folder's mode and group from the
// descriptor at hand already (a walk that asks every folder of a tree).
FolderWriters folder_writers(int folder_fd, uint32_t mode, uint32_t gid, FolderUse use);

// Who may write the entry NAME (a file, not followed) of the folder open as
// FOLDER_FD, of MODE and group GID: from its access list where it has one,
// else from MODE. Asked of the entry by name, with no descriptor of its own,
// where a walk looks at many files of a folder it already holds.
FolderWriters entry_writers(int folder_fd, const char* name, uint32_t mode, uint32_t gid);

}  // namespace tarn::platform
