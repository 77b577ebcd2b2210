#include "platform/file_facts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace tarn::platform {
namespace {

using std::chrono::file_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A stat time on the file clock; a time beyond the clock's nanosecond range
// takes the range's end instead of overflowing.
std::filesystem::file_time_type file_time_of(const struct timespec& time) {
  using Time = std::filesystem::file_time_type;
  auto since = file_clock::from_sys(std::chrono::sys_seconds(seconds(time.tv_sec))).time_since_epoch();
  constexpr auto kMax = std::chrono::duration_cast<seconds>(Time::duration::max()) - seconds(1);
  constexpr auto kMin = std::chrono::duration_cast<seconds>(Time::duration::min()) + seconds(1);
  if (since > kMax) return Time::max();
  if (since < kMin) return Time::min();
  return Time(std::chrono::duration_cast<Time::duration>(since) + nanoseconds(time.tv_nsec));
}

FileFacts facts_of(const struct stat& facts) {
  FileFacts out;
  out.regular = S_ISREG(facts.st_mode);
  out.size = static_cast<uint64_t>(facts.st_size);
  out.modified = file_time_of(facts.st_mtim);
  return out;
}

}  // namespace

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return facts_of(facts);
}

std::optional<std::vector<FolderEntry>> folder_entries_with_facts(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FolderEntry out{entry->d_name, std::nullopt};
    struct stat facts {};
    // Links followed, as for a path.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &facts, 0) == 0) out.facts = facts_of(facts);
    entries.push_back(std::move(out));
  }
  return entries;
}

}  // namespace tarn::platform
