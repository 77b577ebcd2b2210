// A claim on a folder that every process of the player can see: the launcher
// marks a folder it is still filling as in use, so that a clean-up of what
// an earlier run left behind passes it by.
#pragma once

#include <filesystem>
#include <optional>

namespace tarn::platform {

class FolderClaim {
 public:
  FolderClaim(FolderClaim&& other) noexcept;
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim();  // the claim ends

 private:
  friend std::optional<FolderClaim> claim_folder(const std::filesystem::path& folder, bool wait);
  explicit FolderClaim(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Claims the folder FOLDER (never a link), waiting for another claim on it to
// end when WAIT is set. Absent when someone else holds it (without WAIT), or
// when FOLDER no longer names the folder that was claimed (it was removed or
// replaced meanwhile). Two claims of one process exclude each other too.
std::optional<FolderClaim> claim_folder(const std::filesystem::path& folder, bool wait);

}  // namespace tarn::platform
