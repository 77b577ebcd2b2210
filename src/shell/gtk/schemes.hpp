// The window's two schemes: the page set's own origin and the cache folder.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "platform/file_identity.hpp"
#include "shell/app_context.hpp"

namespace tarn::shell {

// The cache folder the cache scheme serves, and whose rights read it: the
// player's folder is read with the player's rights, as the commands work in it.
struct CacheServing {
  std::optional<std::filesystem::path> folder;
  platform::FileIdentity reader = platform::own_identity();
};

// Registers both schemes on CONTEXT, both as secure and CORS-enabled. APP
// must outlive the web context.
void register_schemes(WebKitWebContext* context, const AppContext& app, CacheServing cache);

}  // namespace tarn::shell
