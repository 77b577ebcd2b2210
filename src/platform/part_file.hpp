// A file written under a fixed temporary name beside its destination and then
// moved over it in one step. Whoever writes under such a name (a download of
// the same file in another thread or another launcher) holds it for as long as
// it writes, so two writers never share one. A file or link found there that
// no one holds is a leftover or a plant: its name is removed, and it is never
// opened for writing, so a link's target is never written or cut short.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

// Why a name could not be taken: another writer holds it.
inline constexpr std::string_view kPartFileBusy = "another download of this file is under way";

class PartFile {
 public:
  // Takes NAME as a new, empty file for writing; its handle is never inherited
  // by a child program. Failure: the system's description, kPartFileBusy, or
  // where the folder's file system can't lock files (a home over NFS may not)
  // "{folder}: this folder's file system can't lock files (…)".
  static Result<std::unique_ptr<PartFile>> create(const std::filesystem::path& name);

  // Closes the file; unless it was put in place, also removes the name while
  // it is still this file's.
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  std::FILE* stream() { return stream_; }

  // Flushes the file and moves it to DESTINATION, replacing what is there in
  // one step (never removing it first). Fails when the name no longer holds
  // this file (someone else moved or replaced it).
  std::error_code put_in_place(const std::filesystem::path& destination);

 private:
  PartFile(OwnedFd folder, std::string leaf, std::FILE* stream);
  OwnedFd folder_;     // the folder that holds the name; its lock guards every change of the name
  std::string leaf_;   // the name inside it
  std::FILE* stream_;  // holds the file's own lock while open
  bool placed_ = false;
};

}  // namespace tarn::platform
