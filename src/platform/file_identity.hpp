// Whose rights the launcher's file work takes. Run as root over a project
// that belongs to another user, every command reads and writes the player's
// folders with that user's rights, not root's: the system itself then
// refuses, at every step of every path and however the folders change
// meanwhile, whatever the player's file rights don't allow (a link of theirs
// into a folder of root's, a folder swapped for one between two steps).
// Only those rights change: the thread keeps root's other capabilities (to
// give a file a capability or a security.* or trusted.* attribute, to write
// past the player's disk quota, among others), so the file code itself
// must keep from doing for the player what only those allow.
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

// The identity whose rights the file work in FOLDER takes: its owner's, with
// the owner's groups, when this process runs as root and FOLDER (links
// followed) belongs to another user; absent otherwise (root's own folder, or
// a launcher run by the player themselves).
std::optional<FileIdentity> folder_owner_identity(const std::filesystem::path& folder);

// While it lives, the calling thread's file work (opening, making, renaming
// and removing, and the helper programs it runs and waits for) has
// IDENTITY's rights; threads started meanwhile keep them for their whole
// life. Nothing else of the process changes: other threads, the game it
// starts, its window. A null IDENTITY changes nothing.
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
  bool changed_ = false;
  bool taken_ = true;
  uint32_t uid_ = 0;
  uint32_t gid_ = 0;
  std::vector<uint32_t> groups_;
};

// The identity the calling thread's file work has now when it isn't the
// process's own (an ActingAs of this thread or of the one that started it).
std::optional<FileIdentity> acting_identity();

}  // namespace tarn::platform
