#include "platform/self.hpp"

#include <link.h>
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

std::optional<std::filesystem::path> loaded_library(std::string_view file_name) {
  struct Search {
    std::string_view name;
    std::optional<std::filesystem::path> found;
  } search{file_name, std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& wanted = *static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;  // the program itself
        std::filesystem::path path(info->dlpi_name);
        if (path.filename() != wanted.name) return 0;
        wanted.found = std::move(path);
        return 1;
      },
      &search);
  return search.found;
}

}  // namespace tarn::platform
