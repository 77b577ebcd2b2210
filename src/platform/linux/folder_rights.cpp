#include "platform/folder_rights.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::platform {

std::error_code folder_write_refusal(const std::filesystem::path& folder) {
  // Entries are changed through the folder's write and search rights.
  const int error = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  if (error == EACCES || error == EPERM || error == EROFS) return {error, std::system_category()};
  return {};
}

}  // namespace tarn::platform
