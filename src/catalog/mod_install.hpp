// Installing a mod into the player's mods folder from a folder or a zip
// archive, and moving an installed mod aside into "mods-removed".
//
// A zip goes through the checks and the staging of catalog/zip_staging.hpp:
// a refused or failed install leaves nothing under the mod's name, so it
// neither lists as a broken mod nor blocks a retry. A folder copy goes
// through the same staging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer.hpp"
#include "core/result.hpp"
#include "catalog/zip_staging.hpp"

namespace tarn {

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
