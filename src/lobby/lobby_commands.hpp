// The pieces of the lobby commands that decide what goes to the server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn {

// A map a lobby can be hosted with: not empty, no "/", ":" or "\", no "..".
bool is_lobby_map_name(std::string_view map);

// The host and join request bodies from the page's config and this copy's game build.
Json host_request_body(const Json& config, const std::string& build);
Json join_request_body(const Json& config, const std::string& build);

// The refusal of a joined lobby of another game version; none when the
// versions agree or either is unknown.
std::optional<std::string> version_mismatch(const Json& lobby, const std::string& build);

}  // namespace tarn
