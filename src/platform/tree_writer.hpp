// Writing a new tree of folders and files below a folder, as an unpack does:
// nothing below that folder is ever followed through a link, so a link that
// stands there (or appears meanwhile) is never written through.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

// A file being written: created new, closed when it ends.
class NewFile {
 public:
  // Appends BYTES. Failure: "{path}: {system's error text}".
  Status write(std::string_view bytes);
  // Closes the file. Failure as for write.
  Status close();

 private:
  friend class TreeWriter;
  NewFile(OwnedFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  std::filesystem::path path_;
};

// Asked before the folders a call is about to make are made, with how many
// there are (the missing end of the path, never one that is there already);
// a failure refuses the call before any of them is made, and is its failure.
using BeforeNewFolders = std::function<Status(size_t count)>;

class TreeWriter {
 public:
  // Writes below the existing folder FOLDER (FOLDER itself may be reached
  // through a link: the caller names it). Failure: "{folder}: {system's error text}".
  static Result<TreeWriter> open(const std::filesystem::path& folder);

  // PIECES name a path below the folder one component each: never empty,
  // ".", ".." or holding "/" (such a path fails with the system's text for
  // an invalid argument). Failures: "{folder/path so far}: {system's error
  // text}"; a link or a file where a folder should be is one, and so is a
  // path the system could not name whole (PATH_MAX bytes or more), since
  // whatever reads the tree later names its paths whole.

  // Makes the folder PIECES with its missing parents; one already there is fine.
  Status make_folder(const std::vector<std::string_view>& pieces, const BeforeNewFolders& before = nullptr);
  // Makes a new file at PIECES (parents made), readable by all and
  // executable when EXECUTABLE. A file already there is removed first (never
  // opened), so it is replaced, not written through.
  Result<NewFile> create_file(const std::vector<std::string_view>& pieces, bool executable,
                              const BeforeNewFolders& before = nullptr);

 private:
  TreeWriter(OwnedFd fd, std::filesystem::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  // Opens the folder of PIECES' first COUNT pieces, made when missing (BEFORE
  // asked first); WHOLE is the path of all of PIECES, checked against what
  // the system can name.
  Result<OwnedFd> open_folders(const std::vector<std::string_view>& pieces, size_t count, const std::filesystem::path& whole,
                               const BeforeNewFolders& before);
  OwnedFd fd_;
  std::filesystem::path folder_;
};

}  // namespace tarn::platform
