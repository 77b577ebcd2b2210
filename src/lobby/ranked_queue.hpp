// The ranked queue: entering and leaving it, and the poll that turns the
// server's match into this launcher's lobby session.
#pragma once

#include <string>

#include "core/json.hpp"

namespace tarn {

// The body of an enter or leave: {"faction", "join", "version"}; a faction
// that is not a non-negative integer is sent as 1.
Json queue_request_body(const Json& config, bool join, const std::string& build);

}  // namespace tarn
