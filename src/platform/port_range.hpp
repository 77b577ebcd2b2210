// The ports the system hands out on its own: to a bind to port 0, or to a
// socket that sends unbound. A port outside them can't be taken by another
// program's bind to port 0, so a port chosen now and bound a moment later by
// another process (the game) is not lost in between to any such bind.
#pragma once

#include <cstdint>
#include <optional>

namespace tarn::platform {

struct PortRange {
  uint16_t first = 0;
  uint16_t last = 0;  // inclusive
  bool operator==(const PortRange&) const = default;
};

// None when the system doesn't say (or says something unreadable).
std::optional<PortRange> ephemeral_port_range();

}  // namespace tarn::platform
