#include "platform/folder_writers.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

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

bool may_write(acl_entry_t entry) {
  acl_permset_t permissions = nullptr;
  return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1;
}

}  // namespace

FolderWriters folder_writers(int folder_fd) {
  struct stat info {};
  if (fstat(folder_fd, &info) != 0) return {.anyone = true};  // what can't be told counts as open to all
  const uint32_t mode = info.st_mode;
  // Descriptors opened only to walk (O_PATH) can't be asked for attributes
  // directly; the system's own link to the descriptor can.
  const std::string self = "/proc/self/fd/" + std::to_string(folder_fd);
  acl_t list = acl_get_file(self.c_str(), ACL_TYPE_ACCESS);
  if (list == nullptr) return from_mode(mode, info.st_gid);  // no access lists here: the mode says all

  FolderWriters writers;
  writers.sticky = (mode & S_ISVTX) != 0;
  bool masked = false;
  bool mask_writes = true;
  std::vector<uint32_t> named_users;
  std::vector<uint32_t> named_groups;
  bool own_group_writes = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    const bool writes = may_write(entry);
    switch (tag) {
      case ACL_MASK:
        masked = true;
        mask_writes = writes;
        break;
      case ACL_GROUP_OBJ:
        own_group_writes = writes;
        break;
      case ACL_OTHER:
        writers.anyone = writes;
        break;
      case ACL_USER:
      case ACL_GROUP:
        if (writes) {
          if (auto* id = static_cast<id_t*>(acl_get_qualifier(entry))) {
            (tag == ACL_USER ? named_users : named_groups).push_back(static_cast<uint32_t>(*id));
            acl_free(id);
          }
        }
        break;
      default:
        break;
    }
  }
  acl_free(list);
  // The mask bounds every entry but the owner's and others'.
  if (!masked || mask_writes) {
    if (own_group_writes) writers.groups.push_back(static_cast<uint32_t>(info.st_gid));
    writers.users = std::move(named_users);
    writers.groups.insert(writers.groups.end(), named_groups.begin(), named_groups.end());
  }
  return writers;
}

}  // namespace tarn::platform
