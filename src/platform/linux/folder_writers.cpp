#include "platform/folder_writers.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tarn::platform {
namespace {

FolderWriters from_mode(uint32_t mode, uint32_t owning_group) {
  FolderWriters writers;
  if ((mode & S_IWGRP) != 0) writers.groups.push_back(owning_group);
  writers.anyone = (mode & S_IWOTH) != 0;
  writers.sticky = (mode & S_ISVTX) != 0;
  return writers;
}

// What can't be told counts as open to all.
FolderWriters anyone_at_all() {
  FolderWriters writers;
  writers.anyone = true;
  return writers;
}

// The system's answer where a file system keeps no access lists at all.
bool lists_unknown_here(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENODATA; }

constexpr const char* kAccessName = "system.posix_acl_access";
constexpr const char* kDefaultName = "system.posix_acl_default";

enum class Listed { no, maybe, unknown };

// Whether the folder open as FD holds the access list NAME: asked of the
// descriptor itself where it can be read (one call, and most folders have
// none), else left to the list's own reading (maybe).
Listed listed_at(int fd, const char* name) {
  if (fgetxattr(fd, name, nullptr, 0) >= 0) return Listed::maybe;
  if (errno == ENODATA || lists_unknown_here(errno)) return Listed::no;
  if (errno == EBADF) return Listed::maybe;  // O_PATH: the list's own reading asks the system's link
  return Listed::unknown;
}

bool may_write(acl_entry_t entry) {
  acl_permset_t permissions = nullptr;
  return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1;
}

// The writers one access list (of either kind) names: its "other" entry, its
// own group's entry and its named users and groups, these three within its
// mask.
struct ListedWriters {
  std::vector<uint32_t> users;
  std::vector<uint32_t> groups;
  bool own_group = false;
  bool other = false;
};

ListedWriters writers_listed(acl_t list) {
  ListedWriters listed;
  bool mask_writes = true;  // a list without a mask has no named entries either
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    const bool writes = may_write(entry);
    switch (tag) {
      case ACL_MASK:
        mask_writes = writes;
        break;
      case ACL_GROUP_OBJ:
        listed.own_group = writes;
        break;
      case ACL_OTHER:
        listed.other = writes;
        break;
      case ACL_USER:
      case ACL_GROUP:
        if (writes) {
          if (auto* id = static_cast<id_t*>(acl_get_qualifier(entry))) {
            (tag == ACL_USER ? listed.users : listed.groups).push_back(static_cast<uint32_t>(*id));
            acl_free(id);
          }
        }
        break;
      default:
        break;
    }
  }
  // The mask bounds every entry but the owner's and others'.
  if (!mask_writes) {
    listed.own_group = false;
    listed.users.clear();
    listed.groups.clear();
  }
  return listed;
}

void add_once(std::vector<uint32_t>& ids, const std::vector<uint32_t>& more) {
  for (uint32_t id : more) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

// The writers an access list LIST names (freed here), of an entry of MODE
// and group GID.
FolderWriters writers_of_list(acl_t list, uint32_t mode, uint32_t gid) {
  ListedWriters listed = writers_listed(list);
  acl_free(list);
  FolderWriters writers;
  writers.sticky = (mode & S_ISVTX) != 0;
  writers.anyone = listed.other;
  if (listed.own_group) writers.groups.push_back(gid);
  writers.users = std::move(listed.users);
  add_once(writers.groups, listed.groups);
  return writers;
}

}  // namespace

FolderWriters entry_writers(int folder_fd, const char* name, uint32_t mode, uint32_t gid) {
  // The entry itself, not followed, through the system's link to its folder:
  // one call where it has no access list, as most have none.
  const std::string entry = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
  if (lgetxattr(entry.c_str(), kAccessName, nullptr, 0) < 0) {
    if (errno == ENODATA || lists_unknown_here(errno)) return from_mode(mode, gid);
    return anyone_at_all();
  }
  acl_t list = acl_get_file(entry.c_str(), ACL_TYPE_ACCESS);
  if (list == nullptr) return lists_unknown_here(errno) ? from_mode(mode, gid) : anyone_at_all();
  return writers_of_list(list, mode, gid);
}

FolderWriters folder_writers(int folder_fd, FolderUse use) {
  struct stat info {};
  if (fstat(folder_fd, &info) != 0) return anyone_at_all();
  return folder_writers(folder_fd, info.st_mode, info.st_gid, use);
}

FolderWriters folder_writers(int folder_fd, uint32_t mode, uint32_t gid, FolderUse use) {
  // Descriptors opened only to walk (O_PATH) can't be asked for attributes
  // directly; the system's own link to the descriptor can.
  const std::string self = "/proc/self/fd/" + std::to_string(folder_fd);
  FolderWriters writers;
  acl_t list = nullptr;
  const Listed access = listed_at(folder_fd, kAccessName);
  if (access == Listed::unknown) return anyone_at_all();
  if (access == Listed::maybe && (list = acl_get_file(self.c_str(), ACL_TYPE_ACCESS)) == nullptr &&
      !lists_unknown_here(errno)) {
    return anyone_at_all();
  }
  writers = list != nullptr ? writers_of_list(list, mode, gid) : from_mode(mode, gid);
  if (use == FolderUse::made_in && S_ISDIR(mode)) {
    // Where the file system keeps no lists, or the folder has no default
    // one, nothing is inherited: what is made gets its maker's mode alone.
    const Listed inherited = listed_at(folder_fd, kDefaultName);
    if (inherited == Listed::unknown) return anyone_at_all();
    acl_t defaults = inherited == Listed::maybe ? acl_get_file(self.c_str(), ACL_TYPE_DEFAULT) : nullptr;
    if (inherited == Listed::maybe && defaults == nullptr && !lists_unknown_here(errno)) return anyone_at_all();
    if (defaults != nullptr) {
      if (acl_entries(defaults) > 0) {
        ListedWriters listed = writers_listed(defaults);
        writers.anyone = writers.anyone || listed.other;
        add_once(writers.users, listed.users);
        if (listed.own_group && (mode & S_ISGID) != 0) add_once(writers.groups, {gid});
        add_once(writers.groups, listed.groups);
      }
      acl_free(defaults);
    }
  }
  return writers;
}

}  // namespace tarn::platform
