#include "platform/become_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/text.hpp"
#include "platform/read_file.hpp"

extern char** environ;

namespace tarn::platform {
namespace {

// Set once, before any thread starts, and only read after.
bool g_started_for_user = false;

// Passed as they are: what the launcher and the display need, nothing of root's own.
bool passes_unchanged(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNamed = {"PATH", "TERM", "DISPLAY", "WAYLAND_DISPLAY",
                                                             "LANGUAGE"};
  for (auto named : kNamed) {
    if (name == named) return true;
  }
  // The sanitizers' settings are a test build's own, read by the launcher's runtime.
  return name == "LANG" || name.starts_with("LC_") || name.starts_with("TARN_") ||
         (name.ends_with("SAN_OPTIONS") && name.size() <= 14);
}

// The XDG base folders: kept only where they name the user's own.
bool is_base_folder(std::string_view name) {
  return name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "XDG_CACHE_HOME" ||
         name == "XDG_STATE_HOME";
}

// The session bus's socket, where the address names one plain path
// ("unix:path=P" with options after a comma); none for any other form.
std::optional<std::string> bus_socket(std::string_view address) {
  constexpr std::string_view kPrefix = "unix:path=";
  if (!address.starts_with(kPrefix) || address.find(';') != std::string_view::npos) return std::nullopt;
  address.remove_prefix(kPrefix.size());
  std::string_view path = address.substr(0, address.find(','));
  if (path.empty() || path.front() != '/' || path.find('%') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

std::string errno_words(int code) { return std::strerror(code); }

bool no_capability_left() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  for (const auto& set : sets) {
    if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) return false;
  }
  return true;
}

// The ones it keeps after a change of user are dropped: the inheritable set
// is not cleared by the change itself.
bool drop_capabilities() {
  if (no_capability_left()) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  ::syscall(SYS_capset, &header, none);
  return no_capability_left();
}

bool is_exactly(const FileIdentity& who) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != who.uid || euid != who.uid || suid != who.uid) return false;
  if (rgid != who.gid || egid != who.gid || sgid != who.gid) return false;
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgroups(count, groups.data()) != count) return false;
  for (gid_t gid : groups) {
    if (gid != who.gid && std::find(who.groups.begin(), who.groups.end(), gid) == who.groups.end()) return false;
  }
  return true;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> texts;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) texts.emplace_back(*entry);
  return texts;
}

// A block of the process's memory, by its addresses.
struct Span {
  uintptr_t start = 0;
  uintptr_t end = 0;
};

// Where the system reads the process's environment from (/proc/self/stat's
// fields 50 and 51): the block of strings the program was started with,
// until PR_SET_MM moves it.
std::optional<Span> shown_environment() {
  auto stat = read_regular_file("/proc/self/stat", 4096);
  if (!stat.ok()) return std::nullopt;
  // Counted after the name (field 2), which may hold spaces and parentheses.
  const size_t close = stat.bytes.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is field 3
  const std::string_view rest = std::string_view(stat.bytes).substr(close + 1);
  for (size_t at = rest.find_first_not_of(" \n"); at != std::string_view::npos;
       at = rest.find_first_not_of(" \n", at)) {
    const size_t end = std::min(rest.find_first_of(" \n", at), rest.size());
    fields.push_back(rest.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 49) return std::nullopt;
  auto start = parse_decimal_u64(fields[47]);
  auto end = parse_decimal_u64(fields[48]);
  if (!start || !end || *start >= *end) return std::nullopt;
  return Span{static_cast<uintptr_t>(*start), static_cast<uintptr_t>(*end)};
}

// Makes ENV what the system shows of the process's environment, and wipes
// root's, the block of strings ORIGINAL the program was started with, from
// memory.
// Moving what is shown needs root's CAP_SYS_RESOURCE: call it as root.
// Where it can't be moved, ENV is shown in the old block, as far as whole
// entries fit.
void show_environment(const std::vector<std::string>& env, const std::vector<const char*>& original) {
  std::string bytes;
  for (const auto& entry : env) {
    bytes += entry;
    bytes.push_back('\0');
  }
  const auto shown = shown_environment();
  bool moved = false;
  if (!bytes.empty()) {
    // A page more than it needs, so its end lies inside it; kept for the whole run.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t size = (bytes.size() / page + 1) * page;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
      std::memcpy(block, bytes.data(), bytes.size());
      const auto start = reinterpret_cast<uintptr_t>(block);
      const uintptr_t end = start + bytes.size();
      // The start may never pass the end: whichever keeps them in order goes first.
      moved = (::prctl(PR_SET_MM, PR_SET_MM_ENV_START, start, 0, 0) == 0 &&
               ::prctl(PR_SET_MM, PR_SET_MM_ENV_END, end, 0, 0) == 0) ||
              (::prctl(PR_SET_MM, PR_SET_MM_ENV_END, end, 0, 0) == 0 &&
               ::prctl(PR_SET_MM, PR_SET_MM_ENV_START, start, 0, 0) == 0);
    }
  }
  // Only the block the program's strings were found in is wiped (not one a
  // misread of the system's figures would name).
  const bool found = shown && std::any_of(original.begin(), original.end(), [&](const char* text) {
    const auto at = reinterpret_cast<uintptr_t>(text);
    return at >= shown->start && at < shown->end;
  });
  if (!found) return;
  char* block = reinterpret_cast<char*>(shown->start);
  const size_t room = shown->end - shown->start;
  std::memset(block, 0, room);
  if (moved) return;
  size_t used = 0;
  for (const auto& entry : env) {
    if (used + entry.size() + 1 > room) break;
    std::memcpy(block + used, entry.c_str(), entry.size() + 1);
    used += entry.size() + 1;
  }
}

// Whether the absolute PATH, or where it isn't there yet the nearest folder
// above it that is, belongs to another user than root (links followed).
bool names_anothers(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::filesystem::path at = path;
  struct stat facts {};
  while (::stat(at.c_str(), &facts) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return false;
    at = at.parent_path();
  }
  return facts.st_uid != 0;
}

}  // namespace

bool belongs_to(const std::string& path, uint32_t uid) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && facts.st_uid == uid;
}

std::vector<std::string> login_environment(uint32_t uid, const ListedUser& user,
                                           const std::vector<std::string>& current,
                                           const std::function<bool(const std::string& path)>& is_theirs) {
  std::vector<std::string> env;
  env.push_back("HOME=" + user.home.string());
  env.push_back("USER=" + user.name);
  env.push_back("LOGNAME=" + user.name);
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (is_theirs(runtime)) env.push_back("XDG_RUNTIME_DIR=" + runtime);
  for (const std::string& entry : current) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view name(entry.data(), equals);
    const std::string value = entry.substr(equals + 1);
    if (passes_unchanged(name)) {
      env.push_back(entry);
    } else if (is_base_folder(name)) {
      if (!value.empty() && value.front() == '/' && is_theirs(value)) env.push_back(entry);
    } else if (name == "DBUS_SESSION_BUS_ADDRESS") {
      if (auto socket = bus_socket(value); socket && is_theirs(*socket)) env.push_back(entry);
    }
  }
  return env;
}

std::string become_user(const FileIdentity& who) {
  auto user = listed_user(who.uid);
  if (!user || !user->home.is_absolute()) return "the system's user list has no home for them";
  const std::vector<std::string> env = login_environment(
      who.uid, *user, current_environment(), [&](const std::string& path) { return belongs_to(path, who.uid); });
  std::vector<const char*> original;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) original.push_back(*entry);
  ::clearenv();
  for (const auto& entry : env) {
    const size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
  show_environment(env, original);

  // Groups and group first, then the user, as a login sets them; glibc's
  // calls change every thread of the process, should any run already.
  std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
      ::setresuid(who.uid, who.uid, who.uid) != 0) {
    return errno_words(errno);
  }
  if (!is_exactly(who)) return "the system didn't make it them";
  if (!drop_capabilities()) return "it kept a capability of root's";
  // A change of user leaves the process closed to its own user (no core
  // file, its /proc files root's); with root's environment wiped, it is
  // theirs as any program of theirs is.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  // As a login would, where the folder it was started in is closed to them.
  if (::faccessat(AT_FDCWD, ".", X_OK, AT_EACCESS) != 0 && ::chdir(user->home.c_str()) != 0) {
    if (::chdir("/") != 0) return "no folder is open to them to work in";
  }
  g_started_for_user = true;
  return {};
}

void keep_roots_environment_to_its_own() {
  if (::geteuid() != 0) return;
  const char* home = std::getenv("HOME");
  if (home != nullptr && names_anothers(home)) {
    if (auto root = listed_user(0); root && root->home.is_absolute()) ::setenv("HOME", root->home.c_str(), 1);
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && names_anothers(value)) ::unsetenv(name);
  }
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    auto socket = bus_socket(bus);
    if (socket && names_anothers(*socket)) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool started_by_root_for_user() { return g_started_for_user; }

}  // namespace tarn::platform
