// Whose rights the launcher's work takes: the process's own. Root working in
// another user's project has the launcher's program started again as that
// user at start-up (become_user.hpp), so every file the launcher touches,
// every thread and every program it starts has that user's rights and no
// more.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn::platform {

struct FileIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // the supplementary groups, as at sign-in
  bool operator==(const FileIdentity&) const = default;
};

// The identity of this process now: its effective user and group, with its groups.
FileIdentity own_identity();

// The user UID with the primary group and groups the system's user list
// gives them; a user it has no entry for gets FALLBACK_GID alone (nogroup
// in its place when that is root's group).
FileIdentity user_identity(uint32_t uid, uint32_t fallback_gid);

}  // namespace tarn::platform
