// The system's lists of users and groups. A user found is looked up once per
// run: the refusals and the player's folders ask for them again and again,
// and the list itself doesn't change under a running program in any way it
// relies on. A user not found is asked for again, so a passing outage of a
// directory service doesn't leave the player without a home or groups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

// A user's entry in the user list.
struct ListedUser {
  std::string name;
  std::filesystem::path home;  // as listed: it may be empty or relative
  uint32_t gid = 0;            // their own group
};

// The entry of the user UID; none when the list has none.
std::optional<ListedUser> listed_user(uint32_t uid);

// The user's name in the list, or "user {UID}" when it has none: for words
// that name who owns or may change something.
std::string user_label(uint32_t uid);

// The group's name in the list, or "{GID}" when it has none.
std::string group_label(uint32_t gid);

// Every user a group holds: those whose own group it is and those the group
// list names as its members, each once. ALL_NAMED is false when the list
// names a member the user list doesn't know, or the user list couldn't be
// read to its end, so who holds the group can't be told whole. None when the
// group list has no such group.
struct GroupMembers {
  std::vector<uint32_t> uids;
  bool all_named = true;
};
std::optional<GroupMembers> group_members(uint32_t gid);

}  // namespace tarn::platform
