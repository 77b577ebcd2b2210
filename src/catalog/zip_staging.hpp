// Unpacking a zip that comes from outside (a mod the player drops, a map
// from the vault or from a lobby member) so that nothing unsafe is written
// and nothing half-done is left under the target's name.
//
// The zip is checked on its listing before anything is written (safe names
// only, no links or special entries, a bounded number of entries, the sizes
// it states within bounds), then unpacked into a hidden staging folder beside
// the target by an unpack that keeps to the same rules and bounds on the
// bytes it really writes, and only then renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/archive.hpp"
#include "base/state.hpp"
#include "core/result.hpp"
#include "platform/folder_claim.hpp"

namespace tarn {

// The entry names of ZIP ("/" separators), once every entry has passed: a
// safe relative name, a file or a folder (never a link or a special file),
// at most LIMITS' entries, and sizes that as stated fit LIMITS (a first
// refusal only: the unpack counts what it writes). Failures: the listing's
// texts, kUnsafeZipPath, kZipHoldsLink, kZipTooLarge.
Result<std::vector<std::string>> list_zip_checked(const std::filesystem::path& zip, const ZipLimits& limits = {},
                                                  const StopFlag& stop = nullptr);

// A fresh hidden folder of ours inside PARENT where NAME is put together, so
// that it becomes visible under NAME only by one rename. Its name,
// ".{NAME}.part-{16 hexadecimal digits}", is one no map or mod of the
// player's has (theirs never begin with "."). It is claimed while it lives,
// so that a clean-up passes it by, and removed with whatever is left in it
// when it ends.
class StagingFolder {
 public:
  // Makes PARENT when it is missing, and removes what earlier stagings left
  // in it (remove_abandoned_staging). Failure: "{path}: {system's error text}".
  static Result<StagingFolder> make(const std::filesystem::path& parent, const std::string& name);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(std::filesystem::path path, platform::FolderClaim claim);
  std::filesystem::path path_;
  platform::FolderClaim claim_;
};

// True for a name StagingFolder gives.
bool is_staging_name(std::string_view name);

// Removes the staging folders directly inside PARENT that no one claims: what
// a fetch, an unpack or a mod install left when the launcher was closed
// mid-way. A staging folder still being filled, by this process or another,
// stays.
void remove_abandoned_staging(const std::filesystem::path& parent);
// The same in the player's maps and mods folders, where maps and mods arrive.
void remove_abandoned_player_staging();

// Unpacks the checked ZIP (ENTRIES: its listing, every entry under a
// top-level folder whose name equals NAME with ASCII case folded) so that
// everything under those folders ends up in PARENT/NAME, named exactly NAME.
// Folders that differ only in letter case are merged, a later one in the
// listing winning, as they would on a case-blind file system. PARENT/NAME
// appears by one rename; a failure leaves nothing under it, the staging
// removed. A raised STOP ends the unpack within a block. Failures: the
// unpacking's text or "{path}: {system's error text}".
Status unpack_folder_zip(const std::filesystem::path& zip, const std::filesystem::path& parent, const std::string& name,
                         const std::vector<std::string>& entries, const ZipLimits& limits = {},
                         const StopFlag& stop = nullptr);

}  // namespace tarn
