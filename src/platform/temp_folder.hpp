// Private scratch folders for work that must not be seen or touched by others.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn::platform {

// Makes a new folder "{PREFIX}XXXXXX" in the system's temporary folder,
// readable by its owner only; absent when it cannot be made.
std::optional<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

}  // namespace tarn::platform
