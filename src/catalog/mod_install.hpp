// Installing a mod into the player's mods folder from a folder or a zip
// archive, and moving an installed mod aside into "mods-removed".
//
// A zip is checked on its listing before anything is written (safe names
// only, no links or special entries, a bounded number of entries and bytes),
// unpacked into a hidden staging folder beside the target, checked again on
// disk, and only then renamed into place: a refused or failed install leaves
// nothing under the mod's name, so it neither lists as a broken mod nor
// blocks a retry. A folder copy goes through the same staging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer.hpp"
#include "core/result.hpp"

namespace tarn {

inline constexpr std::string_view kUnsafeZipPath = "That zip holds a path that leaves its folder: not unpacked.";
inline constexpr std::string_view kZipHoldsLink = "That zip holds a link or a special file: not unpacked.";
inline constexpr std::string_view kZipTooManyEntries = "That zip holds too many files: not unpacked.";
inline constexpr std::string_view kZipTooLarge = "That zip unpacks to too much data: not unpacked.";

// What an archive may hold before it is refused unread.
struct ZipLimits {
  size_t max_entries = 100'000;
  uint64_t max_bytes = uint64_t{8} << 30;  // the unpacked size, 8 GiB
};

// A fresh hidden folder inside PARENT for unpacking NAME, never NAME itself:
// what is staged there becomes visible under NAME only by one rename.
std::filesystem::path staging_folder(const std::filesystem::path& parent, const std::string& name);

// The entry names of ZIP ("/" separators), once every entry has passed: a
// safe relative name, a file or a folder (never a link or a special file),
// at most LIMITS' entries and bytes (the tool truncates a file that holds
// more than its listed size, so the listed sizes bound what is written).
Result<std::vector<std::string>> list_zip_checked(const std::filesystem::path& zip, const ZipLimits& limits = {});

// The on-disk check after unpacking: only files and folders, each file with
// one link, all together within LIMITS.
Status check_unpacked_tree(const std::filesystem::path& folder, const ZipLimits& limits = {});

// The body of mod_install once the mods folder exists: PATH_ARGUMENT as the
// player gave it (white space and double quotes around it are removed).
// Success: {"folder": the new folder's name}.
Outcome install_mod(std::string_view path_argument, const std::filesystem::path& mods_folder,
                    const ZipLimits& limits = {});

// Moves the installed mod UID (found in the mods list of PROJECT) from
// MODS_FOLDER into "mods-removed" beside it, as "{name}-{STAMP}" ("-2", "-3"
// ... added when that name is taken), and takes UID out of the switched-on
// mods. Success: {"moved_to": the new path}.
Outcome remove_mod(const std::filesystem::path& project, const std::filesystem::path& mods_folder,
                   std::string_view uid, std::string_view stamp);

}  // namespace tarn
