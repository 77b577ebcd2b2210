#include "platform/process.hpp"

#include <sys/syscall.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/env.hpp"
#include "platform/linux/program_start.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/owned_fd.hpp"

extern char** environ;

namespace tarn::platform {
namespace {

// Environment for the child: ours without what the launcher set for its own
// libraries, with EXTRA replacing or adding names.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = is_own_variable(name);
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

constexpr int kStopCheckMs = 100;  // how soon a raised stop flag ends a child

// Spawn attributes with FLAGS under which the child starts with default
// signal handling (SIGPIPE included), whatever ours is.
void init_child_attributes(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
}

struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// The file mask every program the launcher starts gets: no laxer than 022,
// so what the game or a helper makes is never open to everyone's writes,
// whatever mask the launcher was started with (root's 000 included). The
// launcher's own mask is tightened with it (the launcher gives what it makes
// modes of its own), never loosened, not even for a moment: the mask is read
// from the process's status rather than set to learn it.
void tighten_file_mask() {
  constexpr mode_t kLaxest = 022;
  OwnedFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t got = status ? ::read(status.get(), text, sizeof text - 1) : -1;
  if (got > 0) {
    text[got] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:")) {
      const mode_t mask = static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8));
      if ((mask & kLaxest) != kLaxest) ::umask(mask | kLaxest);
      return;
    }
  }
  const mode_t mask = ::umask(077);  // stricter meanwhile, never laxer
  ::umask(mask | kLaxest);
}

// posix_spawn with chdir: glibc 2.36 has posix_spawn_file_actions_addchdir_np.
Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir,
              const std::vector<std::pair<std::string, std::string>>& extra_env,
              posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  std::vector<std::string> argv_texts;
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto argv = c_strings(argv_texts);
  auto env_texts = child_environment(extra_env);
  auto envp = c_strings(env_texts);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(actions, working_dir.c_str());
  tighten_file_mask();  // the child takes the mask as it is at the start
  // The child gets its three standard streams and nothing else of ours: an
  // inherited handle (a download in progress, a socket) would stay open in a
  // game or installer that outlives the command that started it.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  Spawned result;
  bool has_slash = program.find('/') != std::string::npos;
  result.error = has_slash ? posix_spawn(&result.pid, program.c_str(), actions, attr, argv.data(), envp.data())
                           : posix_spawnp(&result.pid, program.c_str(), actions, attr, argv.data(), envp.data());
  return result;
}

// A program of its own session (so also the leader of its own process group),
// its three streams on the null device, no signal blocked.
Spawned spawn_in_own_session(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& extra_env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  init_child_attributes(attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  Spawned spawned = spawn(program.string(), args, working_dir, extra_env, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return spawned;
}

// PROGRAM as posix_spawnp finds it: a name without "/" is looked up in our
// PATH (or the system's default one when there is none). ERROR says why not.
std::string find_program(const std::string& program, int& error) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  error = ENOENT;
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat facts {};
    if (::stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

// What the child of run_quiet gets, made before the fork: after it, only
// calls that take no lock and allocate nothing may run.
struct QuietChild {
  std::string program;  // found already
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_dir = nullptr;
  int streams[3] = {-1, -1, -1};  // become the child's 0, 1 and 2
  int report = -1;                // gets errno when the program can't be started
  std::optional<uint64_t> max_file_bytes;
  pid_t parent = 0;
  int highest_fd = 1024;
};

// Tells the waiting parent why the program could not be started, and ends.
[[noreturn]] void fail_start(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void become_child(const QuietChild& c) {
  auto fail = [&](int code) { fail_start(c.report, code); };
  // Killed when the thread that started it ends. That thread waits for the
  // child to its end, so it only ends early with the launcher itself. The
  // signal reaches this process alone, not the programs it starts in turn.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != c.parent) ::_exit(127);  // the launcher ended before the line above
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &plain, nullptr);
  if (c.max_file_bytes) {
    rlimit limit{static_cast<rlim_t>(*c.max_file_bytes), static_cast<rlim_t>(*c.max_file_bytes)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail(errno);
    // Past the limit the write then fails with EFBIG and the program ends by
    // its own error; SIGXFSZ's default would kill it and dump its core. An
    // ignored signal stays ignored across the exec.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignored, nullptr);
  }
  // Out of the way of 0 to 2 first, so no stream is overwritten before it is moved.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(c.streams[i], F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(moved[i], i) < 0) fail(errno);
  }
  if (c.working_dir != nullptr && ::chdir(c.working_dir) != 0) fail(errno);
  // The child gets its three standard streams and nothing else of ours: an
  // inherited handle (a download in progress, a socket) would stay open in a
  // program that outlives the command that started it. Marked to close at
  // the start of the program, so the report pipe stays open until then.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= c.highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(c.program.c_str(), c.argv.data(), c.envp.data());
  fail_start(c.report, errno);
}

// Forks and starts the child of run_quiet; the pid, or the errno of the failure.
Spawned spawn_quiet(QuietChild& child) {
  Spawned result;
  tighten_file_mask();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  child.report = report[1];
  child.parent = ::getpid();
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    child.highest_fd = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
  }
  pid_t pid = ::fork();
  if (pid == 0) become_child(child);
  ::close(report[1]);
  if (pid < 0) {
    result.error = errno;
    ::close(report[0]);
    return result;
  }
  int code = 0;
  ssize_t n;
  while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == sizeof code) {  // the program never started: nothing to wait for but the child's exit
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = code;
    return result;
  }
  result.pid = pid;
  return result;
}

// What the program of start_detached_fd gets, made before the fork: after
// it, only calls that take no lock and allocate nothing may run.
struct DetachedChild {
  int program_fd = -1;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int null_fd = -1;  // becomes its 0, 1 and 2
  int report = -1;   // gets errno when the program can't be started
  int highest_fd = 1024;
};

[[noreturn]] void become_detached(const DetachedChild& c) {
  auto fail = [&](int code) { fail_start(c.report, code); };
  // The program runs in a grandchild that this child leaves at once, so it
  // is nobody's child here and nothing of the launcher waits to reap it.
  pid_t pid = ::fork();
  if (pid < 0) fail(errno);
  if (pid > 0) ::_exit(0);
  if (::setsid() < 0) fail(errno);
  plain_signals_for_start();
  // Out of the way of 0 to 2 first, so the program is not overwritten by a stream.
  const int program = ::fcntl(c.program_fd, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::fcntl(c.null_fd, F_DUPFD_CLOEXEC, 3);
  if (program < 0 || null_fd < 0) fail(errno);
  for (int i = 0; i < 3; ++i) {
    if (::dup2(null_fd, i) < 0) fail(errno);
  }
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= c.highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  static char empty[] = "";
  ::syscall(SYS_execveat, program, empty, c.argv.data(), c.envp.data(), AT_EMPTY_PATH);
  // A script: its interpreter reads it by /dev/fd, so the descriptor must
  // stay open across the start (the system refuses with ENOENT otherwise).
  if (errno == ENOENT && ::fcntl(program, F_SETFD, 0) == 0) {
    ::syscall(SYS_execveat, program, empty, c.argv.data(), c.envp.data(), AT_EMPTY_PATH);
  }
  fail_start(c.report, errno);
}

// Why a child was killed before its end, if it was.
enum class Cut { none, stopped, timed_out, output_capped };

// The stop flag and the deadline of one run, checked while it is waited for.
class Watch {
 public:
  explicit Watch(const RunOptions& options)
      : stop_(options.stop),
        deadline_(options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                                  : std::nullopt) {}

  bool watching() const { return stop_ != nullptr || deadline_.has_value(); }

  // Stopped or timed out by now, or none.
  Cut due() const {
    if (stop_ != nullptr && stop_->load()) return Cut::stopped;
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return Cut::timed_out;
    return Cut::none;
  }

  // How long a wait may last before the next check (-1: no limit).
  int wait_ms(int longest) const {
    int ms = longest;
    if (stop_ != nullptr) ms = ms < 0 ? kStopCheckMs : std::min(ms, kStopCheckMs);
    if (deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      int left_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
      ms = ms < 0 ? left_ms : std::min(ms, left_ms);
    }
    return ms;
  }

 private:
  const std::atomic<bool>* stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Reads both outputs into OUT and ERR until the child closes them, or until
// the stop flag, the deadline or an output past MAX cuts the run short.
Cut collect_output(int out_fd, int err_fd, std::string& out, std::string& err, size_t max, const Watch& watch) {
  std::vector<pollfd> fds = {{out_fd, POLLIN, 0}};
  if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
  std::string* sinks[2] = {&out, &err};
  size_t open_count = fds.size();
  char buffer[65536];
  Cut cut = Cut::none;
  while (open_count > 0 && cut == Cut::none) {
    if ((cut = watch.due()) != Cut::none) break;
    int ready = poll(fds.data(), fds.size(), watch.wait_ms(-1));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (size_t i = 0; i < fds.size() && cut == Cut::none; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        size_t room = max - sinks[i]->size();
        sinks[i]->append(buffer, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) cut = Cut::output_capped;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return cut;
}

// Waits for the child PID to end while WATCH holds: a child that closed its
// outputs and runs on is still stopped and timed out. PIDFD (or -1) becomes
// readable when it ends.
Cut await_exit(pid_t pid, int pidfd, const Watch& watch) {
  if (!watch.watching()) return Cut::none;
  // Without a pidfd (kernels before 5.3) the exit is looked for in short steps.
  constexpr int kExitCheckMs = 10;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return Cut::none;  // nothing here to wait for
      continue;
    }
    if (info.si_pid == pid) return Cut::none;  // ended; reaped by the caller
    if (Cut cut = watch.due(); cut != Cut::none) return cut;
    pollfd ready{pidfd, POLLIN, 0};
    int ms = watch.wait_ms(pidfd >= 0 ? -1 : kExitCheckMs);
    ::poll(pidfd >= 0 ? &ready : nullptr, pidfd >= 0 ? 1 : 0, ms);
  }
}

}  // namespace

RunResult run_quiet(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.start_error = errno_text(errno);
    return result;
  }
  if (options.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    result.start_error = errno_text(error);
    return result;
  }
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null_out = options.capture_stderr ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int open_error = errno;
  Spawned spawned;
  QuietChild child;
  if (null_in < 0 || (!options.capture_stderr && null_out < 0)) {
    spawned.error = open_error;
  } else if (child.program = find_program(program, spawned.error); !child.program.empty()) {
    std::vector<std::string> argv_texts;
    argv_texts.push_back(program);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = child_environment(options.extra_env);
    child.argv = c_strings(argv_texts);
    child.envp = c_strings(env_texts);
    if (!options.working_dir.empty()) child.working_dir = options.working_dir.c_str();
    child.streams[0] = null_in;
    child.streams[1] = out_pipe[1];
    child.streams[2] = options.capture_stderr ? err_pipe[1] : null_out;
    // One byte above the limit: a file of exactly the limit is written whole, and a larger one shows as larger.
    if (options.max_file_bytes) child.max_file_bytes = *options.max_file_bytes + 1;
    spawned = spawn_quiet(child);
  }
  if (null_in >= 0) close(null_in);
  if (null_out >= 0) close(null_out);
  close(out_pipe[1]);
  if (options.capture_stderr) close(err_pipe[1]);
  if (spawned.error != 0) {
    close(out_pipe[0]);
    if (options.capture_stderr) close(err_pipe[0]);
    result.start_error = errno_text(spawned.error);
    return result;
  }
  result.started = true;

  const Watch watch(options);
  // Still unreaped, so the pid names this child until the waitpid below; only
  // a watched run waits on it.
  const int pidfd = watch.watching() ? static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0)) : -1;
  Cut cut = collect_output(out_pipe[0], err_pipe[0], result.out, result.err, options.max_output_bytes, watch);
  close(out_pipe[0]);
  if (options.capture_stderr) close(err_pipe[0]);
  if (cut == Cut::none) cut = await_exit(spawned.pid, pidfd, watch);
  if (cut != Cut::none) kill(spawned.pid, SIGKILL);
  int status = 0;
  while (waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) close(pidfd);
  result.stopped = cut == Cut::stopped;
  result.timed_out = cut == Cut::timed_out;
  result.output_capped = cut == Cut::output_capped;
  // Cut short, the output is not all there, however the child ended.
  result.exit_code = WIFEXITED(status) && !result.output_capped ? WEXITSTATUS(status) : -1;
  return result;
}

DetachedStart start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& extra_env) {
  DetachedStart result;
  Spawned spawned = spawn_in_own_session(program, args, working_dir, extra_env);
  if (spawned.error != 0) {
    result.error = errno_text(spawned.error);
    return result;
  }
  pid_t pid = spawned.pid;
  auto ended = std::make_shared<std::promise<int>>();
  result.ended = ended->get_future().share();
  // Reap it when it ends, so a closed game does not stay in the process list.
  std::thread([pid, ended] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended->set_value(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }).detach();
  result.pid = pid;
  return result;
}

std::optional<std::string> start_detached_fd(int program_fd, const std::string& argv0,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv_texts{argv0};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment({});
  DetachedChild child;
  child.program_fd = program_fd;
  child.argv = c_strings(argv_texts);
  child.envp = c_strings(env_texts);
  OwnedFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return errno_text(errno);
  child.null_fd = null_fd.get();
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    child.highest_fd = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno_text(errno);
  OwnedFd report_in(report[0]);
  tighten_file_mask();
  child.report = report[1];
  const pid_t pid = ::fork();
  if (pid == 0) become_detached(child);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) return errno_text(fork_error);
  // The report ends when the program has started (its end of the pipe closes
  // at the start) or with the errno of why not.
  int code = 0;
  ssize_t n;
  while ((n = ::read(report_in.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  const int read_error = n < 0 ? errno : EIO;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n == sizeof code) return errno_text(code);
  if (n != 0) return errno_text(read_error);
  return std::nullopt;
}

Result<std::shared_ptr<ChildProcess>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_dir,
                                                  const std::vector<std::pair<std::string, std::string>>& extra_env) {
  Spawned spawned = spawn_in_own_session(program, args, working_dir, extra_env);
  if (spawned.error != 0) return Result<std::shared_ptr<ChildProcess>>::failure(errno_text(spawned.error));
  // Still unreaped, so the pid cannot have been reused yet. Kernels before 5.3
  // have no pidfd; the child is then named by its pid while unreaped.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0));
  return std::make_shared<ChildProcess>(spawned.pid, pidfd < 0 ? -1 : pidfd);
}

}  // namespace tarn::platform
