// How much one map or mod passed from one player to another may hold, on a
// local network or through the server.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/archive.hpp"

namespace tarn {

// 512 MiB; a total of exactly this is fine. The LAN share offers and fetches
// no more; a map or mod downloaded from the server (vault, lobby) takes no
// more, and unpacks to no more, since a small zip can list gigabytes.
inline constexpr uint64_t kMapMaxBytes = 536'870'912;
// Whose limit a refused download names.
inline constexpr std::string_view kMapMaxWhose = "the most a map or mod may be";
// What a map or mod zip from the server may hold and unpack to.
inline constexpr ZipLimits kMapZipLimits{.max_bytes = kMapMaxBytes, .max_file_bytes = kMapMaxBytes};

}  // namespace tarn
