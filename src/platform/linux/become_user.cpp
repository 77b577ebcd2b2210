#include "platform/become_user.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/text.hpp"
#include "platform/linux/program_start.hpp"
#include "platform/owned_fd.hpp"
#include "platform/read_file.hpp"

extern char** environ;

namespace tarn::platform {
namespace {

// Marks the program started again as the player by start_again_as_user:
// their user id. It only changes words, so whoever sets it gains nothing.
constexpr const char* kStartedAgainFor = "TARN_STARTED_AGAIN_FOR";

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

// The steps of the player's side before their program starts, as reported
// to root's side when one fails.
enum class Step : int { session = 1, identity, capabilities, folder, start };

struct StepFailure {
  Step step = Step::start;
  int code = 0;
};

std::string step_words(const StepFailure& failed) {
  const std::string why = errno_words(failed.code);
  switch (failed.step) {
    case Step::session: return "it couldn't leave root's terminal: " + why;
    case Step::identity: return failed.code == 0 ? "the system didn't make it them" : why;
    case Step::capabilities: return "it kept a capability of root's";
    case Step::folder: return "no folder is open to them to work in";
    case Step::start: return "its program couldn't be started again as them: " + why;
  }
  return why;
}

// What the player's side needs, all made before the fork: after it, in a
// copy of a process that may run other threads, only calls that take no
// lock and allocate nothing may run.
struct PlayerSide {
  int program = -1;               // the launcher's own program, opened by root
  int streams[3] = {-1, -1, -1};  // become its 0, 1 and 2
  int report = -1;                // gets a StepFailure when a step fails
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  const char* folder = nullptr;  // the working folder's whole path, or none
  const char* home = nullptr;
  pid_t root_side = 0;
  std::vector<char*> argv;
  std::vector<char*> envp;
  mutable std::vector<gid_t> seen_groups;  // room to read the groups back, one more than set
};

[[noreturn]] void fail_step(int report, Step step, int code) {
  const StepFailure failed{step, code};
  while (::write(report, &failed, sizeof failed) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

bool no_capability_left() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  for (const auto& set : sets) {
    if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) return false;
  }
  return true;
}

bool is_exactly(const PlayerSide& c) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != c.uid || euid != c.uid || suid != c.uid || rgid != c.gid || egid != c.gid || sgid != c.gid) {
    return false;
  }
  const int count = ::getgroups(static_cast<int>(c.seen_groups.size()), c.seen_groups.data());
  if (count < 0) return false;
  for (int i = 0; i < count; ++i) {
    const gid_t seen = c.seen_groups[static_cast<size_t>(i)];
    if (seen != c.gid && std::find(c.groups.begin(), c.groups.end(), seen) == c.groups.end()) return false;
  }
  return true;
}

// Closes every descriptor from 3 up but KEEP_A and KEEP_B.
void close_all_but(int keep_a, int keep_b) {
  const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  if (low > 3) ::syscall(SYS_close_range, 3u, low - 1, 0);
  if (high > low + 1) ::syscall(SYS_close_range, low + 1, high - 1, 0);
  ::syscall(SYS_close_range, high + 1, ~0u, 0);
}

// The forked child: leaves root's session and terminal, keeps only the
// pipes root's side holds the other ends of, becomes the player for good and
// starts the launcher's program again as them, so nothing of root's memory,
// descriptors or capabilities reaches the program they can look into.
[[noreturn]] void become_player_side(const PlayerSide& c) {
  plain_signals_for_start();
  // A session of its own has no controlling terminal: nothing it starts can
  // open root's through /dev/tty.
  if (::setsid() < 0) fail_step(c.report, Step::session, errno);
  // Out of the way of 0 to 2 first, so no stream is overwritten before it is moved.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(c.streams[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail_step(c.report, Step::session, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) fail_step(c.report, Step::session, errno);
  }
  const int program = ::fcntl(c.program, F_DUPFD_CLOEXEC, 3);
  const int report = ::fcntl(c.report, F_DUPFD_CLOEXEC, 3);
  if (program < 0 || report < 0) fail_step(c.report, Step::session, errno);
  close_all_but(program, report);

  // Groups and group first, then the user, as a login sets them. The
  // system's own calls: this copy runs one thread, whatever the original ran.
  if (::syscall(SYS_setgroups, c.groups.size(), c.groups.data()) != 0 ||
      ::syscall(SYS_setresgid, c.gid, c.gid, c.gid) != 0 || ::syscall(SYS_setresuid, c.uid, c.uid, c.uid) != 0) {
    fail_step(report, Step::identity, errno);
  }
  if (!is_exactly(c)) fail_step(report, Step::identity, 0);
  // The change of user leaves the inheritable and bounding sets as they were:
  // none in any set, so the program started next gains none either.
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct empty[_LINUX_CAPABILITY_U32S_3] = {};
  ::syscall(SYS_capset, &header, empty);
  if (!no_capability_left()) fail_step(report, Step::capabilities, EPERM);
  // Ends with root's side (set after the change of user, which clears it).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != c.root_side) ::_exit(127);
  // The working folder only where they reach it by its whole path, as they;
  // else their home, as a login would.
  if ((c.folder == nullptr || ::chdir(c.folder) != 0) && ::chdir(c.home) != 0 && ::chdir("/") != 0) {
    fail_step(report, Step::folder, errno);
  }
  static char empty_path[] = "";
  ::syscall(SYS_execveat, program, empty_path, c.argv.data(), c.envp.data(), AT_EMPTY_PATH);
  fail_step(report, Step::start, errno);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> texts;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) texts.emplace_back(*entry);
  return texts;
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
    } else if (is_base_folder(name) || name == "XAUTHORITY") {
      if (!value.empty() && value.front() == '/' && is_theirs(value)) env.push_back(entry);
    } else if (name == "DBUS_SESSION_BUS_ADDRESS") {
      if (auto socket = bus_socket(value); socket && is_theirs(*socket)) env.push_back(entry);
    }
  }
  return env;
}

namespace {

// The player's program, whose signals root's side passes on.
std::atomic<pid_t> g_player_side{0};

void pass_signal_on(int signal) {
  const pid_t player = g_player_side.load();
  if (player > 0) ::kill(player, signal);
}

// Writes all of BYTES to FD (root's own stream, left as root gave it);
// false once it takes no more.
bool write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One output of the player's program on its way to root's stream of the same number.
struct OutputRelay {
  int from = -1;  // the pipe's end root's side reads (non-blocking)
  int to = -1;    // root's stream

  // Passes on what is there to read now, in at most READS reads (a program
  // that writes without end can't hold root's side here); gives how many
  // bytes. Once the pipe has ended or root's stream takes no more, the pipe
  // is closed (FROM becomes -1), so the player's program learns it as it
  // would have from root's stream itself.
  size_t pass_on(char* buffer, size_t room, int reads) {
    size_t passed = 0;
    while (reads-- > 0) {
      const ssize_t n = ::read(from, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return passed;
      if (n <= 0 || !write_all(to, buffer, static_cast<size_t>(n))) {
        ::close(from);
        from = -1;
        return passed;
      }
      passed += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < room) return passed;
    }
    return passed;
  }
};

constexpr size_t kRelayBytes = 65536;
// Reads of what is left in a pipe once the player's program has ended: its
// last words, and no more than a bounded rest from a program it started.
constexpr int kLastReads = 64;
// How long root's side lets output gather after passing some on. The
// runner writes each answer as it is made: without the pause every line
// would wake root's side, and waking it costs the runner more than the
// cheapest commands themselves. Far below what a person notices.
constexpr long kGatherNanos = 200'000;

// Root's side while the player's program runs: root's input to its input
// (where it reads any), its output and error to root's, root's termination
// signals to it. Gives its exit status, as a shell counts it.
int relay_until_ended(pid_t player, int input_to, int output_from, int error_from) {
  g_player_side.store(player);
  struct sigaction passing {};
  passing.sa_handler = pass_signal_on;
  passing.sa_flags = SA_RESTART;
  sigemptyset(&passing.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before {};
    // One root left ignored (nohup, a background job) stays so for both.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      ::sigaction(signal, &passing, nullptr);
    }
  }
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignored, nullptr);

  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, player, 0));
  OutputRelay outputs[2] = {{output_from, STDOUT_FILENO}, {error_from, STDERR_FILENO}};
  std::string input;  // read from root's input, not yet taken by the player's program
  bool input_open = input_to >= 0;
  std::vector<char> buffer(kRelayBytes);
  while (true) {
    pollfd fds[5];
    int count = 0;
    auto watch = [&](int fd, short events) {
      fds[count] = {fd, events, 0};
      return count++;
    };
    const int at_ended = ended >= 0 ? watch(ended, POLLIN) : -1;
    const int at_output = outputs[0].from >= 0 ? watch(outputs[0].from, POLLIN) : -1;
    const int at_error = outputs[1].from >= 0 ? watch(outputs[1].from, POLLIN) : -1;
    const int at_input = input_open && input.size() < kRelayBytes ? watch(STDIN_FILENO, POLLIN) : -1;
    const int at_feed = input_to >= 0 && !input.empty() ? watch(input_to, POLLOUT) : -1;
    if (ended < 0 && at_output < 0 && at_error < 0) break;  // without a pidfd, the end of its outputs
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto ready = [&](int at) { return at >= 0 && fds[at].revents != 0; };
    size_t passed = 0;
    if (ready(at_output)) passed += outputs[0].pass_on(buffer.data(), buffer.size(), 1);
    if (ready(at_error)) passed += outputs[1].pass_on(buffer.data(), buffer.size(), 1);
    if (ready(at_input)) {
      const size_t room = kRelayBytes - input.size();
      const ssize_t n = (fds[at_input].revents & POLLNVAL) ? 0 : ::read(STDIN_FILENO, buffer.data(), room);
      if (n > 0) input.append(buffer.data(), static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) input_open = false;
    }
    if (ready(at_feed)) {
      const ssize_t n = ::write(input_to, input.data(), input.size());
      if (n > 0) input.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EINTR && errno != EAGAIN) {  // it closed its input: the rest is left unread
        input.clear();
        input_open = false;
      }
    }
    if (input_to >= 0 && !input_open && input.empty()) {
      ::close(input_to);  // the end of root's input is the end of its own
      input_to = -1;
    }
    if (ready(at_ended)) {
      // Its last words are in the pipes already (a pipe holds 64 KiB unless
      // made larger); a program it started that still holds them is not
      // waited for.
      for (auto& output : outputs) {
        if (output.from >= 0) output.pass_on(buffer.data(), buffer.size(), kLastReads);
      }
      break;
    }
    if (passed > 0) {
      timespec pause{0, kGatherNanos};
      ::nanosleep(&pause, nullptr);
    }
  }
  int status = 0;
  while (::waitpid(player, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The running program's arguments, as it was started.
std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  auto read = read_regular_file("/proc/self/cmdline", 1 << 20);
  if (!read.ok()) return arguments;
  for (size_t at = 0; at < read.bytes.size();) {
    const size_t end = std::min(read.bytes.find('\0', at), read.bytes.size());
    arguments.push_back(read.bytes.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// A pipe whose two ends close at a program's start; false when there is none.
bool make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

bool is_null_device(int fd) {
  struct stat facts {};
  return ::fstat(fd, &facts) == 0 && S_ISCHR(facts.st_mode) && facts.st_rdev == makedev(1, 3);
}

// One standard stream of the player's program: its own end, and the end
// root's side relays (none where there is nothing to relay).
struct StreamEnds {
  OwnedFd players;
  OwnedFd relayed;  // non-blocking
};

// The ends for stream FD: a pipe where root's stream is RELAYED; the null
// device where it isn't, or where root's is the null device itself, which
// holds nothing of root's and needs no relay (opened anew: the player gets
// no description of root's).
std::optional<StreamEnds> stream_ends(int fd, bool relayed) {
  StreamEnds ends;
  if (!relayed || is_null_device(fd)) {
    ends.players.reset(::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!ends.players) return std::nullopt;
    return ends;
  }
  int pipe_ends[2];
  if (!make_pipe(pipe_ends)) return std::nullopt;
  ends.players.reset(pipe_ends[fd == 0 ? 0 : 1]);
  ends.relayed.reset(pipe_ends[fd == 0 ? 1 : 0]);
  ::fcntl(ends.relayed.get(), F_SETFL, ::fcntl(ends.relayed.get(), F_GETFL) | O_NONBLOCK);
  return ends;
}

}  // namespace

std::string start_again_as_user(const FileIdentity& who, const std::filesystem::path& project, bool passes_input) {
  auto user = listed_user(who.uid);
  if (!user || !user->home.is_absolute()) return "the system's user list has no home for them";
  // Streams root started it without are the null device's, so no pipe below takes their number.
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
  std::vector<std::string> env = login_environment(
      who.uid, *user, current_environment(), [&](const std::string& path) { return belongs_to(path, who.uid); });
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("TARN_PROJECT=") || entry.starts_with(std::string(kStartedAgainFor) + "=");
  });
  // The project root's side found, by its real path: the player's side
  // finds it again with their own rights.
  env.push_back("TARN_PROJECT=" + project.string());
  env.push_back(std::string(kStartedAgainFor) + "=" + std::to_string(who.uid));
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) return "its program's arguments couldn't be read";
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  const std::string home = user->home.string();

  OwnedFd program(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!program) return "its program couldn't be opened: " + errno_words(errno);
  int report_ends[2];
  if (!make_pipe(report_ends)) return errno_words(errno);
  OwnedFd report(report_ends[0]), report_write(report_ends[1]);
  // Each of the three streams: the player's end and the end root's side relays.
  StreamEnds streams[3];
  for (int fd = 0; fd < 3; ++fd) {
    auto ends = stream_ends(fd, fd != 0 || passes_input);
    if (!ends) return errno_words(errno);
    streams[fd] = std::move(*ends);
  }

  PlayerSide side;
  side.program = program.get();
  for (int fd = 0; fd < 3; ++fd) side.streams[fd] = streams[fd].players.get();
  side.report = report_write.get();
  side.uid = who.uid;
  side.gid = who.gid;
  side.groups.assign(who.groups.begin(), who.groups.end());
  side.seen_groups.resize(side.groups.size() + 1);
  side.folder = ec ? nullptr : folder.c_str();
  side.home = home.c_str();
  side.root_side = ::getpid();
  side.argv = c_strings(arguments);
  side.envp = c_strings(env);

  const pid_t pid = ::fork();
  if (pid == 0) become_player_side(side);
  if (pid < 0) return errno_words(errno);
  for (auto& stream : streams) stream.players.reset();
  report_write.reset();
  StepFailure failed;
  ssize_t n;
  while ((n = ::read(report.get(), &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  if (n == sizeof failed) {  // their program never started
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return step_words(failed);
  }
  report.reset();
  program.reset();
  const int status =
      relay_until_ended(pid, streams[0].relayed.release(), streams[1].relayed.release(), streams[2].relayed.release());
  ::_exit(status);
}

bool take_started_again_mark() {
  const char* mark = std::getenv(kStartedAgainFor);
  if (mark == nullptr) return false;
  const auto uid = parse_decimal_u64(mark);
  ::unsetenv(kStartedAgainFor);  // nothing it starts is marked
  return uid && *uid != 0 && *uid == ::getuid() && ::geteuid() == ::getuid();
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

}  // namespace tarn::platform
