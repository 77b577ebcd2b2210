#include "platform/file_identity.hpp"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/user_list.hpp"

namespace tarn::platform {
namespace {

constexpr uint32_t kNoGroup = 65534;  // the system's "nogroup"

}  // namespace

FileIdentity own_identity() {
  FileIdentity identity{static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()), {}};
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    if (got > 0) identity.groups.assign(groups.begin(), groups.begin() + got);
  }
  return identity;
}

FileIdentity user_identity(uint32_t uid, uint32_t fallback_gid) {
  FileIdentity identity;
  identity.uid = uid;
  if (auto listed = listed_user(uid)) {
    identity.gid = listed->gid;
    int count = NGROUPS_MAX;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(listed->name.c_str(), listed->gid, groups.data(), &count) >= 0) {
      identity.groups.assign(groups.begin(), groups.begin() + count);
    } else {
      identity.groups = {identity.gid};
    }
  } else {
    // A user the system has no entry for: the folder's group, never root's.
    identity.gid = fallback_gid != 0 ? fallback_gid : kNoGroup;
    identity.groups = {identity.gid};
  }
  // In the system's own order, so that it compares equal to what the process reads back.
  std::sort(identity.groups.begin(), identity.groups.end());
  identity.groups.erase(std::unique(identity.groups.begin(), identity.groups.end()), identity.groups.end());
  return identity;
}

}  // namespace tarn::platform
