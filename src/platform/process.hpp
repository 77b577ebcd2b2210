// Child programs: run quietly and wait, or start detached. Always an argument
// list, never a shell; standard input always comes from the null device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::platform {

// Far more than any program the launcher runs writes to its outputs, and
// little enough to hold in memory for each stream of a few children at once.
inline constexpr size_t kDefaultMaxOutputBytes = size_t{8} << 20;

struct RunOptions {
  std::filesystem::path working_dir;  // empty: the launcher's own
  bool capture_stderr = true;         // false: error output goes to the null device
  std::optional<std::chrono::milliseconds> timeout;  // the child is killed past it
  std::vector<std::pair<std::string, std::string>> extra_env;
  // When set and raised, the child is killed within a fraction of a second.
  const std::atomic<bool>* stop = nullptr;
  // When set, no file the child writes grows more than one byte past this
  // many (so a file too large shows as such): the write that would fails
  // ("File too large") and the child ends by its own error, as on a full disk.
  std::optional<uint64_t> max_file_bytes;
  // The most of each output stream that is collected: past it the child is
  // killed and the call fails (output_capped).
  size_t max_output_bytes = kDefaultMaxOutputBytes;
};

struct RunResult {
  bool started = false;
  std::string start_error;  // why the program could not be started, when !started
  bool timed_out = false;
  bool stopped = false;     // killed because the stop flag was raised
  bool output_capped = false;  // killed because an output stream passed max_output_bytes
  int exit_code = -1;       // -1 when killed by a signal, and always when output_capped
  std::string out;          // at most max_output_bytes
  std::string err;          // at most max_output_bytes
};

// Runs PROGRAM (a path, or a name looked up in PATH) with ARGS and waits for
// it to end, its outputs closed or not: the stop flag and the time-out hold
// until then. The child is killed when the launcher ends, however it ends;
// programs the child starts in turn are not reached by that, nor by a stop,
// a time-out or the output cap, which kill the child alone.
RunResult run_quiet(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options = {});

struct DetachedStart {
  std::optional<int64_t> pid;
  std::string error;  // why it could not be started, when pid is absent
  // Its exit code once it has ended (-1 when a signal ended it); a starter
  // that must know whether the program failed at once waits on it a while.
  std::shared_future<int> ended;
};

// Starts a program that outlives nothing of ours: its own session, all three
// streams on the null device, reaped in the background so it never lingers
// as a zombie that would still count as running.
DetachedStart start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir,
                             const std::vector<std::pair<std::string, std::string>>& extra_env);

// start_detached for the program held open as PROGRAM_FD: what runs is that
// file's bytes, whatever stands at any path meanwhile. ARGV0 is the name it
// gets for itself. It runs with the launcher's own rights. Nothing of it
// stays behind to reap: it is not this process's child. The system's reason
// when it could not be started, else nothing.
std::optional<std::string> start_detached_fd(int program_fd, const std::string& argv0,
                                             const std::vector<std::string>& args);

}  // namespace tarn::platform
