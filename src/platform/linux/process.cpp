#include "platform/process.hpp"

#include <sys/syscall.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

RunResult run_quiet(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || (options.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.start_error = errno_text(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  init_child_attributes(attr, 0);
  Spawned spawned = spawn(program, args, options.working_dir, options.extra_env, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(spawned.pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  init_child_attributes(attr, POSIX_SPAWN_SETSID);
  Spawned spawned = spawn(program.string(), args, working_dir, extra_env, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  // Its own session makes it the leader of a process group the tree kill can name.
  init_child_attributes(attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  Spawned spawned = spawn(program.string(), args, working_dir, extra_env, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned.error != 0) return Result<std::shared_ptr<ChildProcess>>::failure(errno_text(spawned.error));
  // Still unreaped, so the pid cannot have been reused yet. Kernels before 5.3
  // have no pidfd; the child is then named by its pid while unreaped.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0));
  return std::make_shared<ChildProcess>(spawned.pid, pidfd < 0 ? -1 : pidfd);
}

}  // namespace tarn::platform
