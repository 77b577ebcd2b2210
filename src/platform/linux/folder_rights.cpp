#include "platform/folder_rights.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

std::error_code folder_write_refusal(const std::filesystem::path& folder) {
  // Entries are changed through the folder's write and search rights.
  if (access(folder.c_str(), W_OK | X_OK) == 0) return {};
  const int error = errno;
  if (error == EACCES || error == EPERM || error == EROFS) return {error, std::system_category()};
  return {};
}

}  // namespace tarn::platform
