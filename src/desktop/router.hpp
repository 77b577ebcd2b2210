// The router found by UPnP, kept for the whole run.
#pragma once

#include <string>

#include "core/result.hpp"
#include "desktop/upnp.hpp"

namespace tarn::desktop {

// The cached router, after a 3 s search when none is cached or FORCE is set.
// A failed search leaves the cache as it was; it is never emptied.
Result<Gateway> cached_gateway(bool force);

// Whether an internet address can be reached from outside: not when it is a
// private or shared (carrier-grade NAT) address; anything not IPv4 counts.
bool external_reachable(const std::string& address);

}  // namespace tarn::desktop
