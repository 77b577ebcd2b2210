// The window's two schemes: the page set's own origin and the cache folder.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "shell/cache_scheme.hpp"
#include "shell/app_context.hpp"

namespace tarn::shell {

// Registers both schemes on CONTEXT, both as secure and CORS-enabled. APP
// must outlive the web context.
void register_schemes(WebKitWebContext* context, const AppContext& app,
                      std::optional<std::filesystem::path> cache_folder);

}  // namespace tarn::shell
