#include "platform/file_identity.hpp"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/user_list.hpp"

namespace tarn::platform {
namespace {

constexpr uint32_t kNoGroup = 65534;  // the system's "nogroup"

// The calling thread's own supplementary groups. glibc's getgroups and
// setgroups would do: but its setgroups changes every thread of the process,
// so both go to the system directly, for this thread alone.
std::vector<uint32_t> system_thread_groups() {
  // Asked for its count first: no room is made for the system's 65,536.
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
uint32_t system_fsuid() { return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))); }
uint32_t system_fsgid() { return static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1))); }

FileIdentity system_thread_identity() { return {system_fsuid(), system_fsgid(), system_thread_groups()}; }

// Read on the main thread as the program loads, before any thread acts for anyone.
const FileIdentity kOwnIdentity = {static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getegid()),
                                   system_thread_groups()};

// What this thread's file identity is, once asked; every change goes through take_identity.
thread_local std::optional<FileIdentity> t_identity;

}  // namespace

const FileIdentity& own_identity() { return kOwnIdentity; }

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
  // In the system's own order, so that it compares equal to what a thread reads back.
  std::sort(identity.groups.begin(), identity.groups.end());
  identity.groups.erase(std::unique(identity.groups.begin(), identity.groups.end()), identity.groups.end());
  return identity;
}

const FileIdentity& thread_identity() {
  if (!t_identity) t_identity = system_thread_identity();
  return *t_identity;
}

bool take_identity(const FileIdentity& identity) {
  if (thread_identity() == identity) return true;
  // Groups and group first, then the user, as a sign-in sets them.
  const bool set = set_thread_groups(identity.groups);
  if (set) {
    setfsgid(identity.gid);
    setfsuid(identity.uid);
  }
  const FileIdentity now = system_thread_identity();
  if (set && now.uid == identity.uid && now.gid == identity.gid) {
    t_identity = identity;
    return true;
  }
  t_identity = now;
  return false;
}

ActingAs::ActingAs(const FileIdentity* identity) {
  if (identity == nullptr || thread_identity() == *identity) return;
  before_ = thread_identity();
  taken_ = take_identity(*identity);
}

ActingAs::~ActingAs() {
  if (before_) take_identity(*before_);
}

std::optional<FileIdentity> acting_identity() {
  const FileIdentity& now = thread_identity();
  if (now.uid == kOwnIdentity.uid && now.gid == kOwnIdentity.gid) return std::nullopt;
  return now;
}

}  // namespace tarn::platform
