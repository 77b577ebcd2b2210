#include "platform/proc_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/owned_fd.hpp"

namespace tarn::platform {
namespace {

// Reads at most SIZE bytes of the file NAME under the process folder DIR into
// BUFFER: a short read is all a /proc text needs here. Plain system calls,
// since a listing opens two files for each of hundreds of processes.
std::string_view read_proc_text(int dir, const char* name, char* buffer, size_t size) {
  OwnedFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  ssize_t got = ::read(fd.get(), buffer, size);
  return got > 0 ? std::string_view(buffer, static_cast<size_t>(got)) : std::string_view();
}

// A zombie has ended: it does not count as running.
bool is_zombie(int dir) {
  char buffer[512];
  std::string_view text = read_proc_text(dir, "stat", buffer, sizeof buffer);
  size_t close = text.rfind(')');
  return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The names a process goes by: the file name of /proc/PID/exe, and the last
// component of its argv[0] when that differs (comm is cut at 15 bytes and
// cannot be used for longer names). A Windows program run through Wine shows
// the loader as its exe and its own path, with "\\" separators, as argv[0].
void add_program_names(int dir, std::vector<std::string>& names) {
  char target[4096];
  ssize_t length = ::readlinkat(dir, "exe", target, sizeof target);
  std::string exe_name;
  if (length > 0) {
    std::string_view name = last_component(std::string_view(target, static_cast<size_t>(length)));
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.remove_suffix(deleted.size());
    exe_name = std::string(name);
  }
  char buffer[4096];
  std::string_view cmdline = read_proc_text(dir, "cmdline", buffer, sizeof buffer);
  std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
  std::string_view last = last_component(argv0);
  if (!exe_name.empty()) names.push_back(exe_name);
  if (!last.empty() && (exe_name.empty() || exe_name != last)) names.emplace_back(last);
}

}  // namespace

std::optional<std::vector<std::string>> running_program_names() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  std::vector<std::string> names;
  // Processes come and go while the folder is listed: one that is gone by
  // the time it is read is left out.
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    OwnedFd dir(::openat(::dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    if (!is_zombie(dir.get())) add_program_names(dir.get(), names);
  }
  return names;
}

}  // namespace tarn::platform
