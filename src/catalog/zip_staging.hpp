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
#include <functional>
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
// at most LIMITS' entries, sizes that as stated fit LIMITS, and folders its
// names make within LIMITS as check_zip_folders counts them (a first refusal
// only: the unpack counts what it writes). Failures: the listing's texts
// (with the reader's reason for "That zip can't be read." in
// UNREADABLE_REASON, when given), kUnsafeZipPath, kZipHoldsLink, kZipTooLarge,
// kZipTooManyEntries.
Result<std::vector<std::string>> list_zip_checked(const std::filesystem::path& zip, const ZipLimits& limits = {},
                                                  const StopFlag& stop = nullptr,
                                                  std::string* unreadable_reason = nullptr);

inline constexpr std::string_view kZipHoldsNoMap = "That zip has no scenario file: it isn't a map.";

// True when ENTRIES (a checked listing) hold the scenario script that makes
// the folder NAME a map for the catalog (catalog::scenario_file_name),
// directly inside a top-level folder that unpack_folder_zip makes NAME. A
// map's zip without it would leave a folder that is no map, yet blocks the
// real map's fetch.
bool zip_holds_map(const std::vector<std::string>& entries, const std::string& name);

// A fresh hidden folder of ours inside PARENT where NAME is put together, so
// that it becomes visible under NAME only by one rename. Its name,
// ".{NAME}.part-{16 hexadecimal digits}" (NAME cut short, at a character's
// start, when the whole would pass the 255 bytes a file name may have), is
// one no map or mod of the player's has (theirs never begin with "."); the
// digits are 64 random bits, drawn again when the name is taken. Before
// anything else goes in it gets a mark of ours, and what is put together lies
// in path(), a folder beside that mark. It is claimed while it lives, so that
// a clean-up passes it by, and removed with whatever is left in it when it
// ends.
class StagingFolder {
 public:
  // Makes PARENT when it is missing, and removes what earlier stagings left
  // in it (remove_abandoned_staging). Failure: "{path}: {system's error text}",
  // or for a refusal of the player's rights "{PARENT or its nearest folder
  // there}: you can't write to it" (never the staging folder's name).
  static Result<StagingFolder> make(const std::filesystem::path& parent, const std::string& name);
  // The same with RANDOM giving each name's 64 bits.
  static Result<StagingFolder> make(const std::filesystem::path& parent, const std::string& name,
                                    const std::function<uint64_t()>& random);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  // The hidden folder itself, directly inside PARENT.
  const std::filesystem::path& root() const { return root_; }
  // Where the work goes: an empty folder inside root().
  const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(std::filesystem::path path, platform::FolderClaim claim);
  std::filesystem::path root_;
  std::filesystem::path path_;
  platform::FolderClaim claim_;
};

// True for a name StagingFolder gives.
bool is_staging_name(std::string_view name);

// Removes the staging folders directly inside PARENT that no one claims and
// that are provably ours: what a fetch, an unpack or a mod install left when
// the launcher was closed mid-way. Ours means holding our mark, or (a staging
// stopped before its mark was whole) empty or holding a begun mark alone. A
// folder of the player's with a name alike stays, and so does a staging still
// being filled, by this process or another.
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
