// Writing a new tree of folders and files below a folder, as an unpack does:
// nothing below that folder is ever followed through a link, so a link that
// stands there (or appears meanwhile) is never written through. The writer
// holds the last folder it reached open, not its path, so a link put in that
// folder's place meanwhile is never entered either; a folder moved away
// meanwhile is found by the check that ends the writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // whatever reads the tree later names its paths whole. A folder reached
  // before that now stands elsewhere, or has another in its place, is one too:
  // "{folder/path}: {kFolderMovedAway}".

  // Makes the folder PIECES with its missing parents; one already there is fine.
  Status make_folder(const std::vector<std::string_view>& pieces, const BeforeNewFolders& before = nullptr);
  // Makes a new file at PIECES (parents made), readable by all and
  // executable when EXECUTABLE. A file already there is removed first (never
  // opened), so it is replaced, not written through.
  Result<NewFile> create_file(const std::vector<std::string_view>& pieces, bool executable,
                              const BeforeNewFolders& before = nullptr);

  // Whether every folder reached so far still stands where it was reached,
  // below the folder: the files written into one moved away meanwhile are
  // not in the tree. A writer's last call, once its files are closed; it
  // costs a few calls a folder, however deep they lie. Failure:
  // "{folder/path}: {kFolderMovedAway}", or a failure to open a folder.
  Status check_folders_in_place();

  // Whether the last failure was the system refusing a name as too long: a
  // piece of it, or the path whole.
  bool name_too_long() const { return name_too_long_; }

  // The system calls spent so far on reaching folders (opening, making and
  // checking them): a call's share is what its path adds to the last one's,
  // so a tree costs the same however deep its files lie.
  size_t folder_calls() const { return folder_calls_; }

 private:
  // A folder reached below the folder, with what makes it that folder and
  // no other, and the folder it was reached in (kTop: the folder itself).
  struct Reached {
    size_t parent = 0;
    std::string piece;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  static constexpr size_t kTop = SIZE_MAX;
  // A folder reached, by where it was reached: its parent's number and its name.
  struct Place {
    size_t parent;
    std::string_view piece;
    bool operator==(const Place&) const = default;
  };
  struct PlaceHash {
    size_t operator()(const Place& place) const;
  };

  TreeWriter(OwnedFd fd, std::filesystem::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  // The folder of PIECES' first COUNT pieces, made when missing (BEFORE asked
  // first), as a descriptor the writer keeps until its next call; WHOLE is
  // the path of all of PIECES, checked against what the system can name.
  Result<int> open_folders(const std::vector<std::string_view>& pieces, size_t count, const std::filesystem::path& whole,
                           const BeforeNewFolders& before);
  // The number of the folder found as PIECE in folder PARENT, known by
  // DEVICE and INODE: the one reached there before, or a new one; none when
  // another folder was reached there before (this one came in its place).
  std::optional<size_t> remember(size_t parent, std::string piece, uint64_t device, uint64_t inode);
  // Makes the last folder reached the one DEPTH pieces below the folder, up
  // through "..", each step checked to land on the folder passed there on
  // the way down; when one does not (moved meanwhile), nothing is kept and
  // the next path is walked from the top.
  void climb_to(size_t depth);
  // Whether FD is the folder numbered FOLDER (a system call counted).
  bool is_folder(int fd, size_t folder);
  // The path of the folder numbered FOLDER, below the folder.
  std::filesystem::path path_of(size_t folder) const;
  // The failure text for PATH and the system's ERROR, noting what it was.
  std::string failed(const std::filesystem::path& path, int error);

  OwnedFd fd_;
  std::filesystem::path folder_;
  // Every folder reached below fd_, each after the one it was reached in;
  // a deque, so that the names PLACES view never move.
  std::deque<Reached> folders_;
  std::unordered_map<Place, size_t, PlaceHash> places_;
  // The last folder reached below fd_ (none when REACHED is empty) and the
  // folders on its way, each a piece below the one before: the next path
  // starts from what it shares with this one. Only the last is held open.
  OwnedFd last_;
  std::vector<size_t> reached_;
  bool name_too_long_ = false;
  size_t folder_calls_ = 0;
};

// What a folder moved away (or replaced) while the writer was at work is told.
inline constexpr std::string_view kFolderMovedAway = "it was moved away while files were being written into it";

}  // namespace tarn::platform
