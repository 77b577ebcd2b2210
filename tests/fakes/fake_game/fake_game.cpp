// A stand-in for the game program in tests. It writes what it was started
// with (arguments, environment, working folder) as JSON to the file named by
// TARN_FAKE_GAME_RECORD, so a test can assert exactly what the game got.
//
// Further behaviour, all chosen through its environment:
//   TARN_FAKE_GAME_LOG_TEXT  written to the file after a "/log" or "--log" argument
//   TARN_FAKE_GAME_LOG_END   appended to that file when the game ends
//   TARN_FAKE_GAME_STAY_MS   how long the game keeps running after recording
//   TARN_FAKE_GAME_EXIT      its exit code (0 by default)
// The text of the file after a "/session" or "--session" argument is recorded
// as "session_text", so the test sees the session the game would read; the
// size of the file after "/replay" as "replay_size" (null when no file has
// that name), so a test sees the game was handed the very file, whatever the
// bytes of its name (the recorded arguments replace those that are not UTF-8);
// the file mask it was started with as "umask".
// With "--ulxnet HOST:PORT" it then plays the lobby protocol from a script
// (ulxnet_script.hpp) and its exit code comes from that.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ulxnet_script.hpp"

extern char** environ;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The argument after NAME or ALT, when there is one.
const std::string* option_value(const std::vector<std::string>& args, const char* name, const char* alt) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name || args[i] == alt) return &args[i + 1];
  }
  return nullptr;
}

// Written under a temporary name and renamed, so a reader never sees half of it.
void write_record(const std::string& path, const nlohmann::json& record) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::filesystem::rename(part, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  const std::string* log_path = option_value(args, "/log", "--log");
  if (log_path != nullptr) {
    std::ofstream log(*log_path, std::ios::binary);
    log << env_or("TARN_FAKE_GAME_LOG_TEXT", "fake game started\n");
  }

  const std::string record_path = env_or("TARN_FAKE_GAME_RECORD", "");
  if (!record_path.empty()) {
    nlohmann::json record;
    record["program"] = argc > 0 ? argv[0] : "";
    record["args"] = args;
    std::error_code ec;
    record["cwd"] = std::filesystem::current_path(ec).string();
    record["pid"] = static_cast<long long>(getpid());
    // The file mask it was started with, as its files get it.
    const mode_t mask = umask(0);
    umask(mask);
    record["umask"] = static_cast<int>(mask);
    nlohmann::json env = nlohmann::json::object();
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    record["env"] = env;
    if (const std::string* session = option_value(args, "/session", "--session")) {
      record["session_text"] = read_whole(*session);
    }
    if (const std::string* replay = option_value(args, "/replay", "--replay")) {
      std::error_code size_error;
      uintmax_t size = std::filesystem::file_size(*replay, size_error);
      record["replay_size"] = size_error ? nlohmann::json(nullptr) : nlohmann::json(size);
    }
    write_record(record_path, record);
  }

  if (const std::string* ulxnet = option_value(args, "--ulxnet", "--ulxnet")) {
    return run_ulxnet_script(*ulxnet, args);
  }

  long stay_ms = std::atol(env_or("TARN_FAKE_GAME_STAY_MS", "0").c_str());
  if (stay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stay_ms));

  if (log_path != nullptr) {
    std::string end = env_or("TARN_FAKE_GAME_LOG_END", "");
    if (!end.empty()) std::ofstream(*log_path, std::ios::binary | std::ios::app) << end;
  }
  return std::atoi(env_or("TARN_FAKE_GAME_EXIT", "0").c_str());
}
