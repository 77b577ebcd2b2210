#include "platform/file_identity.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace tarn::platform {
namespace {

constexpr uint32_t kNoGroup = 65534;  // the system's "nogroup"

// The calling thread's own supplementary groups. glibc's getgroups and
// setgroups would do: but its setgroups changes every thread of the process,
// so both go to the system directly, for this thread alone.
std::vector<uint32_t> thread_groups() {
  // Asked for its count first: only this thread changes its own list, and
  // every command asks, so no room is made for the system's 65,536.
  const long count = syscall(SYS_getgroups, 0, nullptr);
  if (count <= 0) return {};
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const long got = syscall(SYS_getgroups, static_cast<int>(groups.size()), groups.data());
  if (got < 0) return {};
  return {groups.begin(), groups.begin() + got};
}

bool set_thread_groups(const std::vector<uint32_t>& groups) {
  std::vector<gid_t> list(groups.begin(), groups.end());
  return syscall(SYS_setgroups, list.size(), list.data()) == 0;
}

// setfsuid and setfsgid answer the previous value whether or not they took
// the new one; an invalid id asks without changing anything.
uint32_t current_fsuid() { return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))); }
uint32_t current_fsgid() { return static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1))); }

bool take(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
  // Groups and group first: giving up root's file rights (the uid) also
  // gives up the right to change them.
  if (!set_thread_groups(groups)) return false;
  setfsgid(gid);
  setfsuid(uid);
  return current_fsgid() == gid && current_fsuid() == uid;
}

void give_back(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
  setfsuid(uid);
  setfsgid(gid);
  set_thread_groups(groups);
}

}  // namespace

std::optional<FileIdentity> folder_owner_identity(const std::filesystem::path& folder) {
  if (geteuid() != 0) return std::nullopt;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || info.st_uid == 0) return std::nullopt;
  FileIdentity identity;
  identity.uid = info.st_uid;
  std::vector<char> buffer(1 << 16);
  passwd entry {};
  passwd* found = nullptr;
  if (getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    identity.gid = found->pw_gid;
    int count = NGROUPS_MAX;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      identity.groups.assign(groups.begin(), groups.begin() + count);
    } else {
      identity.groups = {identity.gid};
    }
  } else {
    // A user the system has no entry for: the folder's group, never root's.
    identity.gid = info.st_gid != 0 ? info.st_gid : kNoGroup;
    identity.groups = {identity.gid};
  }
  return identity;
}

ActingAs::ActingAs(const FileIdentity* identity) {
  if (identity == nullptr) return;
  uid_ = current_fsuid();
  gid_ = current_fsgid();
  groups_ = thread_groups();
  if (uid_ == identity->uid && gid_ == identity->gid && groups_ == identity->groups) return;
  changed_ = true;
  taken_ = take(identity->uid, identity->gid, identity->groups);
}

ActingAs::~ActingAs() {
  if (changed_) give_back(uid_, gid_, groups_);
}

std::optional<FileIdentity> acting_identity() {
  const uint32_t uid = current_fsuid();
  const uint32_t gid = current_fsgid();
  if (uid == geteuid() && gid == getegid()) return std::nullopt;
  return FileIdentity{uid, gid, thread_groups()};
}

}  // namespace tarn::platform
