#include "platform/become_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/owned_fd.hpp"

extern char** environ;

namespace tarn::platform {
namespace {

constexpr const char* kStartedForUser = "TARN_STARTED_FOR_USER";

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

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> own_arguments() {
  // The program's own command line, as it was started.
  std::vector<std::string> args;
  OwnedFd file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!file) return args;
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(file.get(), buffer, sizeof buffer)) > 0 && bytes.size() < (1u << 20)) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return args;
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

std::string restart_as_user(const FileIdentity& who, const std::vector<std::string>& extra_env) {
  auto user = listed_user(who.uid);
  if (!user || !user->home.is_absolute()) return "the system's user list has no home for them";
  // The program itself, taken while root may still reach it: the folder it
  // lies in may be closed to the user, but they may run the file.
  OwnedFd self(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (!self) return "its own program can't be found: " + errno_words(errno);
  std::vector<std::string> args = own_arguments();
  if (args.empty()) return "its own command line can't be read";

  // Groups and group first, then the user, as a login sets them; raw calls
  // would change this thread alone, so glibc's, which change every thread.
  std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
      ::setresuid(who.uid, who.uid, who.uid) != 0) {
    return errno_words(errno);
  }
  if (!is_exactly(who)) return "the system didn't make it them";
  if (!drop_capabilities()) return "it kept a capability of root's";

  std::vector<std::string> env = login_environment(
      who.uid, *user, current_environment(), [&](const std::string& path) { return belongs_to(path, who.uid); });
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  env.push_back(std::string(kStartedForUser) + "=1");
  // As a login would, where the folder it was started in is closed to them.
  if (::faccessat(AT_FDCWD, ".", X_OK, AT_EACCESS) != 0 && ::chdir(user->home.c_str()) != 0) {
    if (::chdir("/") != 0) return "no folder is open to them to work in";
  }
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  ::syscall(SYS_execveat, self.get(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
  return "it couldn't start again as them: " + errno_words(errno);
}

void keep_roots_environment_to_its_own() {
  if (::geteuid() != 0) return;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/' || !belongs_to(home, 0)) {
    if (auto root = listed_user(0); root && root->home.is_absolute()) ::setenv("HOME", root->home.c_str(), 1);
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && (value[0] != '/' || !belongs_to(value, 0))) ::unsetenv(name);
  }
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    auto socket = bus_socket(bus);
    if (!socket || !belongs_to(*socket, 0)) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

bool started_by_root_for_user() {
  static const bool started = [] {
    const bool marked = std::getenv(kStartedForUser) != nullptr;
    // Not passed on: the programs it starts are the user's own in every way.
    ::unsetenv(kStartedForUser);
    return marked;
  }();
  return started;
}

}  // namespace tarn::platform
