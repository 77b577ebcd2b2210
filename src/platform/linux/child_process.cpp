#include "platform/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace tarn::platform {
namespace {

struct ProcFacts {
  int64_t parent = 0;
  int64_t session = 0;
};

// "pid (comm) state ppid pgrp session ...": the name may hold spaces and
// parentheses, so the fields are read after its last ")".
std::optional<ProcFacts> read_proc_facts(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long long parent = 0, group = 0, session = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %lld %lld %lld", &state, &parent, &group, &session) != 4) {
    return std::nullopt;
  }
  return ProcFacts{parent, session};
}

// Every process in the leader's session, and every process whose parent
// chain leads to the leader (one that made a session of its own).
std::set<int64_t> tree_of(int64_t leader) {
  std::map<int64_t, ProcFacts> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto facts = read_proc_facts(it->path() / "stat")) all[std::stoll(name)] = *facts;
  }
  std::set<int64_t> tree;
  for (const auto& [pid, facts] : all) {
    if (pid == leader) continue;
    if (facts.session == leader) {
      tree.insert(pid);
      continue;
    }
    // Walk up at most as many steps as there are processes (a loop cannot hold us).
    int64_t at = facts.parent;
    for (size_t steps = 0; at > 1 && steps < all.size(); ++steps) {
      if (at == leader) {
        tree.insert(pid);
        break;
      }
      auto up = all.find(at);
      if (up == all.end()) break;
      at = up->second.parent;
    }
  }
  return tree;
}

ChildExit exit_of(int status) {
  ChildExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  return exit;
}

}  // namespace

ChildProcess::ChildProcess(int64_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

bool ChildProcess::reaped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reaped_;
}

// The end is seen without reaping (WNOWAIT), then reaped under the lock, so a
// tree kill that holds the lock never meets a pid the system gave away again.
std::optional<ChildExit> ChildProcess::reap_if_ended(bool block) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (reaped_) return exit_;
  }
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // Not our child any more (someone else reaped it): count it as ended.
    std::lock_guard<std::mutex> guard(lock_);
    reaped_ = true;
    return exit_;
  }
  if (info.si_pid == 0) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  if (!reaped_) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
    exit_ = exit_of(status);
    reaped_ = true;
  }
  return exit_;
}

ChildExit ChildProcess::wait() {
  for (;;) {
    if (auto exit = reap_if_ended(true)) return *exit;
  }
}

std::optional<ChildExit> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto exit = reap_if_ended(false)) return exit;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void ChildProcess::kill_tree() {
  std::lock_guard<std::mutex> guard(lock_);
  if (reaped_) return;
  // The tree is read while the leader lives: once it dies, its children pass
  // to init and a child in a session of its own no longer leads back to it.
  // Stopping the leader and its group first keeps them from forking meanwhile.
  signal_leader(SIGSTOP);
  ::kill(static_cast<pid_t>(-pid_), SIGSTOP);
  for (int64_t pid : tree_of(pid_)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::kill(static_cast<pid_t>(-pid_), SIGKILL);  // its process group
  signal_leader(SIGKILL);
}

// Called under the lock while unreaped, so the pid is still the child's.
void ChildProcess::signal_leader(int signal) {
  if (pidfd_) ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0);
  ::kill(static_cast<pid_t>(pid_), signal);
}

void kill_game_tree(ChildProcess& game) { game.kill_tree(); }

}  // namespace tarn::platform
