// Whether the player may change what a folder holds.
#pragma once

#include <filesystem>
#include <system_error>

namespace tarn::platform {

// Why the player can't make, rename or remove entries in FOLDER, as the
// system's access check says (its rights, or a read-only disk); empty when
// they may, or when there is no such folder.
std::error_code folder_write_refusal(const std::filesystem::path& folder);

}  // namespace tarn::platform
