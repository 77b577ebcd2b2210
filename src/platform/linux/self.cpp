#include "platform/self.hpp"

#include <unistd.h>

#include <system_error>

namespace tarn::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

}  // namespace tarn::platform
