// The cache scheme: read-only files of five kinds from inside the launcher's
// cache folder; every other request gets an empty 404.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/task_pool.hpp"
#include "platform/file_identity.hpp"
#include "shell/scheme_response.hpp"

namespace tarn::shell {

// One left-to-right pass: "%" and two hex digits become that byte; anything
// else, a lone "%" included, is copied. Decoded bytes are not decoded again.
std::string percent_decode_once(std::string_view text);

// The answer for REQUEST_PATH (the address's path, without query) from
// CACHE_FOLDER (absent when there is no project folder).
SchemeResponse serve_cache_file(const std::optional<std::filesystem::path>& cache_folder,
                                std::string_view request_path);

// The cache folder the cache scheme serves, and whose rights read it: the
// player's folder is read with the player's rights, as the commands work in it.
struct CacheServing {
  std::optional<std::filesystem::path> folder;
  platform::FileIdentity reader = platform::own_identity();
};

// Reads REQUEST_PATH from CACHE on a worker of POOL with the reader's rights
// (the caller's thread keeps its own), and hands the response to ANSWER
// there. Every request is answered: an empty 404 when the system refuses
// those rights.
void read_cache_file_as(const CacheServing& cache, std::string request_path,
                        std::function<void(SchemeResponse)> answer, TaskPool& pool = command_pool());

}  // namespace tarn::shell
