// The fake launcher installer from a test's side: where the built program is,
// and how to read what it recorded when the launcher started it.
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

inline std::filesystem::path fake_installer_program() {
  return std::filesystem::path(bin_dir) / "tarn-fake-installer";
}

// The program's bytes, as a server would publish them.
inline std::string fake_installer_bytes() {
  std::ifstream in(fake_installer_program(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where a copy of the installer at PROGRAM records its start.
inline std::filesystem::path fake_installer_record(const std::filesystem::path& program) {
  return std::filesystem::path(program.string() + ".args.json");
}

// The record ({"program", "args", "pid", "uid", "euid", "gid", "egid",
// "groups"}) once the installer named PROGRAM has run; nullopt
// when nothing appeared in time.
inline std::optional<nlohmann::json> wait_for_fake_installer(const std::filesystem::path& program,
                                                             std::chrono::milliseconds timeout =
                                                                 std::chrono::seconds(20)) {
  const auto record = fake_installer_record(program);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(record)) {
      std::ifstream in(record, std::ios::binary);
      auto parsed = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace tarn::testing
