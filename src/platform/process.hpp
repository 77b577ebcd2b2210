// Child programs: run quietly and wait, or start detached. Always an argument
// list, never a shell; standard input always comes from the null device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::platform {

struct RunOptions {
  std::filesystem::path working_dir;  // empty: the launcher's own
  bool capture_stderr = true;         // false: error output goes to the null device
  std::optional<std::chrono::milliseconds> timeout;  // the child is killed past it
  std::vector<std::pair<std::string, std::string>> extra_env;
  // When set and raised, the child is killed within a fraction of a second.
  const std::atomic<bool>* stop = nullptr;
  // When set, no file the child writes may grow past this many bytes: the
  // write that would is refused and the child ends.
  std::optional<uint64_t> max_file_bytes;
};

struct RunResult {
  bool started = false;
  std::string start_error;  // why the program could not be started, when !started
  bool timed_out = false;
  bool stopped = false;     // killed because the stop flag was raised
  int exit_code = -1;       // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs PROGRAM (a path, or a name looked up in PATH) with ARGS and waits for
// it. The child never outlives the launcher: it is killed when the launcher
// ends, however it ends.
RunResult run_quiet(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options = {});

struct DetachedStart {
  std::optional<int64_t> pid;
  std::string error;  // why it could not be started, when pid is absent
};

// Starts a program that outlives nothing of ours: its own session, all three
// streams on the null device, reaped in the background so it never lingers
// as a zombie that would still count as running.
DetachedStart start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& extra_env);

}  // namespace tarn::platform
