// A child program handed to its caller: the online game. It leads its own
// session and process group, its three streams are on the null device and it
// inherits no other handle. The caller waits for it (the exit code) and can
// kill its whole tree; a kill never reaches a reused process id, because it
// only happens while the child is not yet reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/owned_fd.hpp"

namespace tarn::platform {

struct ChildExit {
  std::optional<int> code;  // absent when a signal ended the child
};

class ChildProcess {
 public:
  ChildProcess(int64_t pid, int pidfd);
  // Closes the handle; neither waits nor kills.
  ~ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int64_t pid() const { return pid_; }
  // Waits for the end and reaps the child. Only one thread waits.
  ChildExit wait();
  // The same within TIMEOUT; nullopt while it still runs.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds timeout);
  bool reaped() const;
  // SIGKILL to its process group, its session's processes and every process
  // whose parent chain leads to it (a child that made a group of its own).
  // Nothing once the child is reaped.
  void kill_tree();

 private:
  std::optional<ChildExit> reap_if_ended(bool block);
  void signal_leader(int signal);
  int64_t pid_;
  OwnedFd pidfd_;  // none where the kernel has none
  mutable std::mutex lock_;  // held across the end check and the kill
  bool reaped_ = false;
  ChildExit exit_;
};

// Starts PROGRAM with ARGS (an argument list, never a shell) in WORKING_DIR
// (empty: ours), with our environment plus EXTRA_ENV. Failure: the system's
// error text.
Result<std::shared_ptr<ChildProcess>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& working_dir,
                                                  const std::vector<std::pair<std::string, std::string>>& extra_env = {});

// The game and everything it started, killed at once (see kill_tree).
void kill_game_tree(ChildProcess& game);

}  // namespace tarn::platform
