#include "platform/port_range.hpp"

#include <gtest/gtest.h>

#include "platform/udp_socket.hpp"

namespace tarn::platform {
namespace {

// The range read is the one the system hands ports out of: every bind to
// port 0 lands inside it.
TEST(EphemeralPorts, PortZeroBindsLandInTheRangeTheSystemNames) {
  auto range = ephemeral_port_range();
  ASSERT_TRUE(range);
  EXPECT_GT(range->first, 0);
  EXPECT_LE(range->first, range->last);
  for (int i = 0; i < 50; ++i) {
    auto socket = UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, 0));
    ASSERT_TRUE(socket.ok()) << socket.error();
    const uint16_t port = socket->local_address()->port;
    EXPECT_GE(port, range->first);
    EXPECT_LE(port, range->last);
  }
}

}  // namespace
}  // namespace tarn::platform
