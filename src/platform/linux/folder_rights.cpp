#include "platform/folder_rights.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/access_check.hpp"

namespace tarn::platform {

std::error_code folder_write_refusal(const std::filesystem::path& folder) {
  // Entries are changed through the folder's write and search rights, with
  // the rights of this thread's file work (the player's, when root acts for them).
  const int error = thread_access(AT_FDCWD, folder.c_str(), W_OK | X_OK);
  if (error == EACCES || error == EPERM || error == EROFS) return {error, std::system_category()};
  return {};
}

}  // namespace tarn::platform
