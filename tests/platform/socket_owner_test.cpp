/*
 * Checks that the uid of a TCP socket is found from its local address and its peer, first in fixed
 * tables of text, then for a live loopback connection. In the IPv4 table both ends have a row, so
 * the order of the two addresses picks whose uid comes back.
 */
#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>

#include "platform/tcp_stream.hpp"

namespace tarn::platform {
namespace {

// Lines as the kernel writes them (x86: each address word as it lies in memory).
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:9C40 0100007F:3E8A 01 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
    "   1: 0100007F:3E8A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n";
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:3E8A 01 00000000:00000000 "
    "00:00000000 00000000    65534        0 3 1 0\n"
    "   1: 00000000000000000000000001000000:9C42 00000000000000000000000001000000:3E8A 01 00000000:00000000 "
    "00:00000000 00000000    33        0 4 1 0\n";

TEST(SocketOwner, FindsTheSocketByItsOwnAddressAndPeer) {
  auto game = SocketAddress::loopback_v4(0x9C40);
  auto launcher = SocketAddress::loopback_v4(0x3E8A);
  EXPECT_EQ(find_tcp_socket_owner(kTcp, game, launcher), 1000u);
  EXPECT_EQ(find_tcp_socket_owner(kTcp, launcher, game), 0u);  // the accepted end is ours
  EXPECT_EQ(find_tcp_socket_owner(kTcp, SocketAddress::loopback_v4(1), launcher), std::nullopt);
  // An IPv4 peer connected from an IPv6 socket sits in tcp6 in its v4-mapped form.
  EXPECT_EQ(find_tcp_socket_owner(kTcp6, SocketAddress::loopback_v4(0x9C41), launcher), 65534u);
  std::array<uint8_t, 16> v6_loopback{};
  // Byte 15 set to 1 makes ::1; its last four bytes, 00 00 00 01, read as one little-endian word,
  // print as 01000000 in row 1.
  v6_loopback[15] = 1;
  EXPECT_EQ(find_tcp_socket_owner(kTcp6, SocketAddress::v6(v6_loopback, 0x9C42), SocketAddress::v6(v6_loopback, 0x3E8A)),
            33u);
}

TEST(SocketOwner, ALiveConnectionOfOursCarriesOurUid) {
  // Port 0 lets the system choose a free port, which the client then gets from listener->port().
  auto listener = TcpListener::listen(Ipv4Endpoint{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(listener.ok());
  auto client = TcpStream::connect(Ipv4Endpoint{{127, 0, 0, 1}, listener->port()}, std::chrono::seconds(2));
  ASSERT_TRUE(client.ok());
  auto local = client->local_address();
  auto peer = client->peer_address();
  ASSERT_TRUE(local && peer);
  EXPECT_EQ(tcp_socket_owner(*local, *peer), own_uid());
}

}  // namespace
}  // namespace tarn::platform
