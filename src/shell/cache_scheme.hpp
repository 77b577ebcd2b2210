// The cache scheme: read-only files of five kinds from inside the launcher's
// cache folder; every other request gets an empty 404.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/task_pool.hpp"
#include "shell/scheme_response.hpp"

namespace tarn::shell {

// One left-to-right pass: "%" and two hex digits become that byte; anything
// else, a lone "%" included, is copied. Decoded bytes are not decoded again.
std::string percent_decode_once(std::string_view text);

// The answer for REQUEST_PATH (the address's path, without query) from
// CACHE_FOLDER (absent when there is no project folder).
SchemeResponse serve_cache_file(const std::optional<std::filesystem::path>& cache_folder,
                                std::string_view request_path);

// Reads REQUEST_PATH from CACHE_FOLDER on a worker of POOL, so the caller's
// thread (the window's) never waits on the disk, and hands the response to
// ANSWER there.
void read_cache_file_async(std::optional<std::filesystem::path> cache_folder, std::string request_path,
                           std::function<void(SchemeResponse)> answer, TaskPool& pool = command_pool());

}  // namespace tarn::shell
