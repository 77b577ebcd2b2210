// Whose rights the launcher's file work takes. Run as root over a project
// that belongs to another user, the launcher's file work in that project and
// in the player's folders runs with that user's file identity (user, group
// and groups), not root's: the system then refuses, at every step of every
// path and however the folders change meanwhile, whatever the player's file
// rights don't allow (a link of theirs into a folder of root's, a folder
// swapped for one between two steps). Only those rights change: the thread
// keeps root's other capabilities (to give a file a capability or a
// security.* or trusted.* attribute, to write past the player's disk quota,
// to take another identity, among others), so the file code itself must keep
// from doing for the player what only those allow. The identity belongs to
// the work: a job handed to a pool carries its giver's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarn::platform {

struct FileIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // the supplementary groups, as at sign-in
  bool operator==(const FileIdentity&) const = default;
};

// The identity of this process's own file work: its effective user and
// group, with the groups it started with.
const FileIdentity& own_identity();

// The user UID with the primary group and groups the system's user list
// gives them; a user it has no entry for gets FALLBACK_GID alone (nogroup
// in its place when that is root's group).
FileIdentity user_identity(uint32_t uid, uint32_t fallback_gid);

// The identity the calling thread's file work has now. Asked of the system
// once per thread, then remembered: only take_identity and ActingAs change it.
const FileIdentity& thread_identity();

// From now on the calling thread's file work (opening, making, renaming and
// removing, the helper programs it runs and waits for, and the threads it
// starts) has IDENTITY's rights; nothing is asked of the system when it has
// them already. False when the system refused: the caller must not do the
// work with other rights in their place.
bool take_identity(const FileIdentity& identity);

// take_identity for as long as it lives, then back to what the thread had.
// A null IDENTITY changes nothing. Nothing else of the process changes:
// other threads, the game it starts, its window.
class ActingAs {
 public:
  explicit ActingAs(const FileIdentity* identity);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  // False when the system refused the change: the caller must not go on
  // with root's rights in its place.
  bool taken() const { return taken_; }

 private:
  std::optional<FileIdentity> before_;  // set when this changed the thread's identity
  bool taken_ = true;
};

// The identity the calling thread's file work has now when it isn't the
// process's own (an ActingAs of this thread or of the one that started it).
std::optional<FileIdentity> acting_identity();

}  // namespace tarn::platform
