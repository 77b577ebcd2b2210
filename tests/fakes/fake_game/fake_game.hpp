// The fake game program from a test's side: where it is, how to give it a
// name of its own, and how to read what it recorded.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/build_paths.hpp"

namespace tarn::testing {

inline std::filesystem::path fake_game_program() { return std::filesystem::path(bin_dir) / "tarn-fake-game"; }

// A copy of the fake game at DESTINATION. The process list names a program by
// its file, so a copy under a name of the test's own is seen running only
// while that test's game runs, whatever other tests start meanwhile.
inline std::filesystem::path copy_fake_game(const std::filesystem::path& destination) {
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy_file(fake_game_program(), destination, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(destination, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec);
  return destination;
}

// What the fake game recorded at RECORD: {"program", "args", "cwd", "pid",
// "env", and "session_text" when it was given a session}; nullopt when
// nothing appeared in time.
inline std::optional<nlohmann::json> wait_for_fake_game_record(const std::filesystem::path& record,
                                                               std::chrono::milliseconds timeout =
                                                                   std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(record)) {
      std::ifstream in(record, std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(in), {});
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace tarn::testing
