// The system's resolver with a name that needs no network: a literal address.
#include <gtest/gtest.h>

#include "platform/name_resolution.hpp"

namespace tarn {
namespace {

TEST(NameResolution, ALiteralAddressResolvesToItselfWithThePort) {
  auto found = platform::resolve_host("127.0.0.1", 16501);
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->empty());
  for (const auto& address : *found) EXPECT_EQ(address, SocketAddress::v4({127, 0, 0, 1}, 16501));
}

}  // namespace
}  // namespace tarn
