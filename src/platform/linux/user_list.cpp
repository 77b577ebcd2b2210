#include "platform/user_list.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

namespace tarn::platform {
namespace {

// The system says how much room a long entry needs only by refusing a
// smaller one; past 1 MiB no entry is taken.
constexpr size_t kFirstRoom = 16384;
constexpr size_t kMostRoom = size_t{1} << 20;

template <class Entry, class Lookup>
bool look_up(Lookup lookup, Entry& entry, std::vector<char>& room) {
  room.resize(kFirstRoom);
  Entry* found = nullptr;
  for (;;) {
    const int failed = lookup(&entry, room.data(), room.size(), &found);
    if (failed != ERANGE || room.size() >= kMostRoom) return failed == 0 && found != nullptr;
    room.resize(room.size() * 2);
  }
}

std::optional<ListedUser> read_listed_user(uint32_t uid) {
  passwd entry{};
  std::vector<char> room;
  auto lookup = [uid](passwd* e, char* b, size_t n, passwd** f) { return getpwuid_r(uid, e, b, n, f); };
  if (!look_up(lookup, entry, room)) return std::nullopt;
  return ListedUser{entry.pw_name != nullptr ? entry.pw_name : "",
                    entry.pw_dir != nullptr ? std::filesystem::path(entry.pw_dir) : std::filesystem::path(),
                    static_cast<uint32_t>(entry.pw_gid)};
}

std::optional<uint32_t> uid_of_name(const char* name) {
  passwd entry{};
  std::vector<char> room;
  auto lookup = [name](passwd* e, char* b, size_t n, passwd** f) { return getpwnam_r(name, e, b, n, f); };
  if (!look_up(lookup, entry, room)) return std::nullopt;
  return static_cast<uint32_t>(entry.pw_uid);
}

}  // namespace

std::optional<ListedUser> listed_user(uint32_t uid) {
  static std::mutex mutex;
  static std::map<uint32_t, ListedUser> known;
  std::lock_guard lock(mutex);
  if (auto at = known.find(uid); at != known.end()) return at->second;
  // Only what was found is kept: a lookup that failed (a directory service
  // out for a moment) is asked again next time.
  std::optional<ListedUser> user = read_listed_user(uid);
  if (user) known.emplace(uid, *user);
  return user;
}

std::string user_label(uint32_t uid) {
  auto user = listed_user(uid);
  if (user && !user->name.empty()) return user->name;
  return "user " + std::to_string(uid);
}

std::string group_label(uint32_t gid) {
  group entry{};
  std::vector<char> room;
  auto lookup = [gid](group* e, char* b, size_t n, group** f) { return getgrgid_r(gid, e, b, n, f); };
  if (look_up(lookup, entry, room) && entry.gr_name != nullptr) return entry.gr_name;
  return std::to_string(gid);
}

std::optional<GroupMembers> group_members(uint32_t gid) {
  group entry{};
  std::vector<char> room;
  auto lookup = [gid](group* e, char* b, size_t n, group** f) { return getgrgid_r(gid, e, b, n, f); };
  if (!look_up(lookup, entry, room)) return std::nullopt;
  GroupMembers members;
  for (char** name = entry.gr_mem; name != nullptr && *name != nullptr; ++name) {
    if (auto uid = uid_of_name(*name)) {
      members.uids.push_back(*uid);
    } else {
      members.all_named = false;
    }
  }
  {
    // The user list is read through one position for the whole process.
    static std::mutex reading;
    std::lock_guard lock(reading);
    setpwent();
    passwd user{};
    std::vector<char> user_room(kFirstRoom);
    passwd* found = nullptr;
    for (;;) {
      const int failed = getpwent_r(&user, user_room.data(), user_room.size(), &found);
      if (failed == ERANGE && user_room.size() < kMostRoom) {
        user_room.resize(user_room.size() * 2);
        continue;
      }
      if (failed == ENOENT || (failed == 0 && found == nullptr)) break;  // the list's end
      if (failed != 0) {
        // Read only in part (an entry too long to take, the list unreadable):
        // whoever the rest holds may be a member.
        members.all_named = false;
        break;
      }
      if (user.pw_gid == gid) members.uids.push_back(static_cast<uint32_t>(user.pw_uid));
    }
    endpwent();
  }
  std::sort(members.uids.begin(), members.uids.end());
  members.uids.erase(std::unique(members.uids.begin(), members.uids.end()), members.uids.end());
  return members;
}

}  // namespace tarn::platform
