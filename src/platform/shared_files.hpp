// Reading files that a peer asked for, without ever following a symbolic
// link: a link swapped into a shared folder after it was listed must not
// lead a reader out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

struct PlainFile {
  std::string name;  // the entry's name as the system stores it
  uint64_t size = 0;
};

// The regular files directly inside FOLDER (itself not a link), in listing
// order; links, folders and entries that cannot be read are passed over.
// None when FOLDER cannot be opened as a folder.
std::optional<std::vector<PlainFile>> list_plain_files(const std::filesystem::path& folder);

// One regular file opened for reading, FOLDER and the file both opened
// without following links.
class PlainFileReader {
 public:
  // Failure: the system's error text (a link or a non-regular file included).
  static Result<PlainFileReader> open(const std::filesystem::path& folder, const std::string& name);

  // The size of the opened file (not of whatever the name means by now).
  uint64_t size() const { return size_; }
  // Up to SIZE bytes; 0 at the end. Failure: the system's error text.
  Result<size_t> read(char* buffer, size_t size);

 private:
  PlainFileReader(OwnedFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  OwnedFd fd_;
  uint64_t size_ = 0;
};

}  // namespace tarn::platform
