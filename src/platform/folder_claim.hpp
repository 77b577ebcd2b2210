// A claim on a folder that every process of the player can see: the launcher
// marks a folder it is still filling as in use, so that a clean-up of what
// an earlier run left behind passes it by.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/owned_fd.hpp"

namespace tarn::platform {

class ClaimAttempt;

class FolderClaim {
 public:
  // The claimed folder's entries, counted up to MOST.
  size_t entry_count(size_t most) const;
  // The first MOST bytes of the regular file NAME in the claimed folder (never
  // through a link); absent when there is none or it can't be read.
  std::optional<std::string> file_start(const std::string& name, size_t most) const;
  // Removes the entry NAME (a file or a link) from the claimed folder.
  void remove_file_quietly(const std::string& name) const;
  // Removes everything the claimed folder holds (platform::empty_folder_quietly).
  void empty_quietly() const;

 private:
  friend ClaimAttempt claim_folder(const std::filesystem::path& folder, bool wait);
  explicit FolderClaim(int fd) : fd_(fd) {}
  OwnedFd fd_;  // closing it (with the object) ends the claim
};

// What claim_folder made: the claim, or no claim and, when the folder's file
// system can't lock files at all (a home folder over NFS may not), why.
class ClaimAttempt {
 public:
  explicit operator bool() const { return claim_.has_value(); }
  FolderClaim& operator*() { return *claim_; }
  // The file system refused the lock: every claim in this folder would fail
  // alike. error() names the folder and gives the system's reason.
  bool refused() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  friend ClaimAttempt claim_folder(const std::filesystem::path& folder, bool wait);
  ClaimAttempt() = default;
  std::optional<FolderClaim> claim_;
  std::string error_;
};

// Claims the folder FOLDER (never a link), waiting for another claim on it to
// end when WAIT is set. No claim when someone else holds it (without WAIT),
// when FOLDER no longer names the folder that was claimed (it was removed or
// replaced meanwhile), or when its file system can't lock (refused(): the
// message "{folder}: this folder's file system can't lock files (…)"). Two
// claims of one process exclude each other too.
ClaimAttempt claim_folder(const std::filesystem::path& folder, bool wait);

}  // namespace tarn::platform
