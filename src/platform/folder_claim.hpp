// A claim on a folder that every process of the player can see: the launcher
// marks a folder it is still filling as in use, so that a clean-up of what
// an earlier run left behind passes it by.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/owned_fd.hpp"

namespace tarn::platform {

class ClaimAttempt;

class FolderClaim {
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
