// Facts about the running program itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn::platform {

// Full path of the running executable; nullopt when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// The launcher's own process id.
uint32_t current_process_id();

// The file of the shared library named FILE_NAME ("libz.so.1") this process
// has loaded, as the loader found it; nullopt when none by that name is.
std::optional<std::filesystem::path> loaded_library(std::string_view file_name);

}  // namespace tarn::platform
