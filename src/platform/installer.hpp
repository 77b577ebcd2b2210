// Starting the launcher's own installer: a downloaded program that replaces
// the launcher, so it must outlive it. Started, never waited for.
//
// The download lies in a folder the player (and whatever runs as them) can
// change, so the bytes that are checked and the bytes that start must be one:
// the file is read once into a sealed copy that nobody can change, the caller
// checks that copy, and that copy is what starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.hpp"

namespace tarn::platform {

// A program's bytes held in memory of this process alone and sealed: no
// write, no growing, no shrinking, by anyone, from the moment it exists.
class SealedProgram {
 public:
  SealedProgram(OwnedFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}

  uint64_t size() const { return size_; }

  // Hands the bytes to SINK piece by piece, in order; false when a read
  // failed or SINK asked to stop by giving false.
  bool read(const std::function<bool(std::string_view)>& sink) const;

  // The sealed descriptor, for starting it.
  int fd() const { return fd_.get(); }

 private:
  OwnedFd fd_;
  uint64_t size_ = 0;
};

// Why a copy could not be made.
struct SealFailure {
  bool file_unreadable = false;  // the file itself: missing, a link, not a regular file, a failed read
  std::string reason;            // the system's error text
};

// Reads the regular file FILE (a link in its place is refused) once, with
// the launcher's own rights, into a SealedProgram. At most MAX_BYTES
// + 1 bytes are taken, so a file larger than MAX_BYTES shows as larger.
struct SealResult {
  std::optional<SealedProgram> program;
  SealFailure failure;  // when program is absent
};
SealResult seal_program(const std::filesystem::path& file, uint64_t max_bytes);

// Starts the sealed PROGRAM itself (never a file found by name) with ARGS,
// named SHOWN_AS to itself as its argv[0], in a session of its own, its
// streams on the null device, with the launcher's own rights and
// environment (the player's, where root started it for them). Returns at once; the launcher may
// end while it runs. The system's reason when it could not be started, else
// nothing.
std::optional<std::string> start_installer(const SealedProgram& program, const std::filesystem::path& shown_as,
                                           const std::vector<std::string>& args);

}  // namespace tarn::platform
