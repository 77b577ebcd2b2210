// Values worked out from a file's content, remembered while the file stays
// the same, so a list command called again does not read large files again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarn {

// What tells one version of a file from another without reading it.
struct FileStamp {
  uintmax_t size = 0;
  int64_t modified = 0;  // the modification time, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at PATH (links followed), in one system call;
// absent when there is none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// True when the stamp's modification time is less than 50 ms old.
bool recently_modified(const FileStamp& stamp);

// Remembers T per file path, with the stamp the file had when it was worked
// out; a changed size or modification time works it out again. Thread-safe;
// COMPUTE runs outside the lock. At most kMaxEntries files are remembered
// (past that the memory starts afresh), so it cannot grow without end.
template <class T>
class FileMemo {
 public:
  static constexpr size_t kMaxEntries = 4096;

  // COMPUTE(path) -> T; a file without a stamp is worked out every time.
  // VARIANT tells apart values worked out differently from one file.
  template <class Compute>
  T get(const std::filesystem::path& path, Compute&& compute, std::string_view variant = {}) {
    std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return compute(path);
    std::string key = path.native();
    key.push_back('\0');
    key.append(variant);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = entries_.find(key);
      if (found != entries_.end() && found->second.first == *stamp) return found->second.second;
    }
    T value = compute(path);
    // A file that changed while it was read is not remembered with the older
    // stamp; nor is one changed a moment ago, whose next change might come
    // within the same tick of the file system's clock and keep its stamp.
    if (file_stamp(path) != stamp || recently_modified(*stamp)) return value;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[key] = {*stamp, value};
    return value;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<FileStamp, T>> entries_;
};

}  // namespace tarn
