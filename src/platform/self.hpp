// Facts about the running program itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarn::platform {

// Full path of the running executable; nullopt when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// The launcher's own process id.
uint32_t current_process_id();

}  // namespace tarn::platform
