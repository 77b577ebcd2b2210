// Making folders that no one but their owner may write, whatever the umask
// or a default access list they inherit says: each is made with mode 0755,
// from which a umask can only take bits away, and where the folder above
// has a default access list the group bits become the new folder's mask, so
// that no user or group the list names may write it either.
#pragma once

#include <filesystem>
#include <system_error>

namespace tarn::platform {

// What stood in the way where a folder was to be made.
struct FoldersMade {
  std::error_code error;             // none when FOLDER is there now
  std::filesystem::path in_the_way;  // the first path on the way that isn't a folder, when that is why
  bool link = false;                 // it is a link that leads to no folder
};

// Makes FOLDER with every missing ancestor, one folder at a time from the
// one above it (a link on the way to a folder is followed, as a path is);
// a folder already there is fine. Where something that isn't a folder
// stands on the way (a file, a link that leads to none, put there or swapped
// in meanwhile), IN_THE_WAY names it as it was met, whatever stands there
// by the time a caller could look.
FoldersMade make_folder_path(const std::filesystem::path& folder);

// Makes the one folder FOLDER, whose parent is there; anything already at
// FOLDER is std::errc::file_exists.
std::error_code make_one_folder(const std::filesystem::path& folder);

}  // namespace tarn::platform
