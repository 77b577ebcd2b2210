// The system's downloader: Windows' curl.exe, curl here. It fetches one
// address into one file, following redirects, failing on an HTTP error
// status, and speaking only HTTPS and local files (redirects included).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace tarn::platform {

struct DownloadTool {
  std::string program;  // looked up in PATH
  // Added to the inherited environment (tests name their own trust store).
  std::vector<std::pair<std::string, std::string>> env;
};

DownloadTool download_tool();

// What one download may take. A host that sends more than MAX_BYTES, keeps
// below FLOOR_RATE bytes a second for FLOOR_WINDOW (a stall after the head
// included), or takes longer than CONNECT to answer at all ends it; so does
// STOP, and the launcher's own end.
struct DownloadBounds {
  uint64_t max_bytes = 0;
  uint64_t floor_rate = 4096;
  std::chrono::seconds floor_window{30};  // the downloader counts whole seconds
  std::chrono::seconds connect{10};
  const std::atomic<bool>* stop = nullptr;
};

// The downloader's arguments, in order: follow at most five redirects, fail
// on HTTP errors, no progress but errors shown, HTTPS and file only, the
// bounds, write TARGET.
std::vector<std::string> download_arguments(const std::string& url, const std::filesystem::path& target,
                                            const DownloadBounds& bounds);

// Runs TOOL with download_arguments and waits for it; standard input is the
// null device, both outputs are collected. Besides the downloader's own
// checks, TARGET can never grow past one byte more than MAX_BYTES (the
// downloader learns many sizes only as they arrive): the write that would
// fails, and the downloader ends by that error (curl's exit code 23) with
// TARGET at MAX_BYTES + 1, which tells a file too large from other failures.
RunResult run_download(const DownloadTool& tool, const std::string& url, const std::filesystem::path& target,
                       const DownloadBounds& bounds);

}  // namespace tarn::platform
