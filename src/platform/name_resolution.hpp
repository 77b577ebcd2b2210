// Host names to socket addresses (the system's resolver).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/socket_address.hpp"

namespace tarn::platform {

// Every address of HOST with PORT, in the resolver's order (UDP). Failure:
// the resolver's error text.
Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port);

}  // namespace tarn::platform
