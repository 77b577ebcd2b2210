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
#include <string_view>
#include <system_error>
#include <thread>

#include "core/text.hpp"
#include "platform/child_process.hpp"

extern char** environ;

namespace tarn::platform {
namespace {

// Environment for the child: ours, with EXTRA replacing or adding names.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::string errno_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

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
  // child to its end, so it only ends early with the launcher itself.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != c.parent) ::_exit(127);  // the launcher ended before the line above
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &plain, nullptr);
  if (c.max_file_bytes) {
    rlimit limit{static_cast<rlim_t>(*c.max_file_bytes), static_cast<rlim_t>(*c.max_file_bytes)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail(errno);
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

}  // namespace

RunResult run_quiet(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || (options.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.start_error = errno_text(errno);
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

  auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
  std::vector<pollfd> fds = {{out_pipe[0], POLLIN, 0}};
  if (options.capture_stderr) fds.push_back({err_pipe[0], POLLIN, 0});
  std::string* sinks[2] = {&result.out, &result.err};
  size_t open_count = fds.size();
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.stop != nullptr) {
      if (options.stop->load()) {
        kill(spawned.pid, SIGKILL);  // not reaped yet, so the pid is still this child's
        result.stopped = true;
        break;
      }
      wait_ms = kStopCheckMs;
    }
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(spawned.pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left.count()) : std::min(wait_ms, static_cast<int>(left.count()));
    }
    int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  // Reap it when it ends, so a closed game does not stay in the process list.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  result.pid = pid;
  return result;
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
