/*
 * Runs a relay link over real loopback UDP, with a fake relay on one side and a plain socket as
 * the game on the other. What the relay sends for a player id leaves through that player's own
 * local socket towards the game, and what the game sends to that socket reaches the relay wrapped
 * with the ticket and the id. Hellos run alongside, fast at first and slower once the relay
 * answers or a time window ends. Further tests cover the datagram layouts, the choice and
 * reservation of the game's port, and the parsing of the relay's port and address.
 */
#include "lobby/relay_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fakes/fake_relay.hpp"
#include "support/threads.hpp"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using relay::DatagramType;
using testing::FakeRelay;

// Sixteen bytes, which with the three leading bytes of a datagram ("Q7" and the type) make the 19
// bytes of a hello.
const relay::Ticket kTicket = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The game's own UDP socket on 127.0.0.1.
struct FakeGameUdp {
  platform::UdpSocket socket = platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value();
  uint16_t port() const { return socket.local_address()->port; }

  // The short read time-out is what lets receive() look at its deadline again: a silent socket
  // gives control back every 50 ms. A wait can therefore overrun its timeout by about that much.
  FakeGameUdp() { socket.set_read_timeout(50ms); }

  // The next datagram within TIMEOUT.
  std::optional<std::pair<std::string, SocketAddress>> receive(std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Larger than the biggest UDP payload, so no datagram is too long for this side and a size
    // limit seen in a test is the link's own.
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      // An empty datagram is a result too: the optional is set, its size is 0, and the caller gets
      // "" and the sender rather than a further wait.
      if (auto got = socket.receive_whole(buffer)) return std::pair(std::string(buffer, got->size), got->sender);
    }
    return std::nullopt;
  }
};

// Short timings so that the cadence shows within a second.
RelayTimings quick_timings() {
  // Tests that depend on the real time-outs pass a plain RelayTimings instead of this one.
  RelayTimings t;
  t.hello_fast = 50ms;
  t.hello_slow = 400ms;
  t.fast_window = 600ms;
  t.hello_tick = 5ms;
  t.read_timeout = 50ms;
  return t;
}

// The link is declared last, so the fixture lets go of it first, while the relay and the game's
// socket still exist.
struct LinkFixture {
  FakeRelay relay;
  FakeGameUdp game;
  std::shared_ptr<RelayLink> link;

  // The relay stays silent unless ANSWER is set, so answered() turns true only when a test injects
  // the answer itself.
  explicit LinkFixture(const RelayTimings& timings = quick_timings(), bool answer = false) {
    relay.set_answer(answer);
    link = relay_link_open(relay.address(), kTicket, game.port(), timings).value();
    // A test body starts after the link's first hello, so the counts and times it takes are those
    // of a link already at work.
    relay.wait_for_hellos(1);
  }
  SocketAddress link_address() const { return link->relay_socket_address(); }
};

// The other tests run mostly on quick timings and would not notice a changed default, so the
// values are pinned here.
TEST(RelayLink, DefaultTimingsAreTheProtocols) {
  RelayTimings defaults;
  EXPECT_EQ(defaults.hello_fast, 500ms);
  EXPECT_EQ(defaults.hello_slow, 5s);
  EXPECT_EQ(defaults.fast_window, 30s);
  EXPECT_EQ(defaults.hello_tick, 100ms);
  EXPECT_EQ(defaults.read_timeout, 200ms);
  EXPECT_EQ(kRelayPeersMax, 64u);
  EXPECT_EQ(relay::kDatagramBufferSize, 2048u);
}

TEST(RelayLink, TheRelaySocketIsBoundByTheRelaysKind) {
  std::array<uint8_t, 16> v6_loopback{}, v6_far{};
  v6_loopback[15] = 1;
  v6_far[0] = 0x20;
  EXPECT_EQ(relay_bind_address(SocketAddress::loopback_v4(16501)), SocketAddress::loopback_v4(0));
  EXPECT_EQ(relay_bind_address(SocketAddress::v4({127, 3, 2, 1}, 16501)), SocketAddress::loopback_v4(0));
  EXPECT_EQ(relay_bind_address(SocketAddress::v4({203, 0, 113, 9}, 16501)), SocketAddress::v4({0, 0, 0, 0}, 0));
  EXPECT_EQ(relay_bind_address(SocketAddress::v6(v6_loopback, 16501)), SocketAddress::v6(v6_loopback, 0));
  EXPECT_EQ(relay_bind_address(SocketAddress::v6(v6_far, 16501)), SocketAddress::v6({}, 0));

  // The same rule seen on a live link: the fake relay listens on loopback, so the link's socket
  // does too.
  LinkFixture f;
  EXPECT_EQ(f.link_address().ipv4(), (Ipv4{127, 0, 0, 1}));
}

TEST(RelayLink, HellosComeFastUntilTheWindowEndsThenSlow) {
  LinkFixture f;
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.relay.wait_for_hellos(6));
  // The window of 600 ms is over by now, and at 400 ms apart there has been time for about two
  // slow hellos.
  std::this_thread::sleep_until(opened + 1500ms);
  auto hellos = f.relay.hellos();
  ASSERT_GE(hellos.size(), 6u);
  EXPECT_EQ(hellos[0].ticket, kTicket);
  EXPECT_EQ(f.relay.received()[0].bytes, relay::encode_hello(kTicket));
  EXPECT_EQ(f.relay.received()[0].bytes.size(), 19u);
  // Arrival times jitter under load, so the pace is bounded by the count: at
  // most one hello at 0 and every 50 ms to 600 ms, then one every 400 ms.
  EXPECT_LE(hellos.size(), 13u + 3u + 2u);
  // The line between the two paces is drawn at 300 ms, far from both 50 and 400, so that a late
  // arrival is still counted on the right side.
  size_t fast = 0, slow = 0;
  for (size_t i = 1; i < hellos.size(); ++i) {
    auto gap = hellos[i].at - hellos[i - 1].at;
    (gap < 300ms ? fast : slow) += 1;
  }
  // Six hellos have five gaps between them; asking for four leaves room for one that was stretched
  // by load.
  EXPECT_GE(fast, 4u);
  EXPECT_GE(slow, 1u) << "past the window the hellos slow down";
  EXPECT_FALSE(f.link->answered());
}

TEST(RelayLink, AThreeByteAnswerSetsAnsweredAndHellosSlowDown) {
  LinkFixture f;
  f.relay.inject("Q7\x02", f.link_address());
  ASSERT_TRUE(testing::wait_until([&] { return f.link->answered(); }));
  // Counted only after the answer has been taken in, so the fast hellos before it don't weigh on
  // the limit below.
  size_t before = f.relay.hellos().size();
  // At the fast pace 300 ms would bring about six more hellos, so a limit of two tells the paces
  // apart even though the fast window may still be open.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(f.relay.hellos().size(), before + 2) << "one every slow interval (and one on its way), not one every 50 ms";
  ASSERT_TRUE(f.relay.wait_for_hellos(before + 1));  // the keep-alive goes on after the answer
}

TEST(RelayLink, TypeFourDeliversFromThatPlayersSocketOpeningItOnFirstSight) {
  LinkFixture f;
  // The length is given because the bytes contain zeros, at which a plain literal would end. The
  // header takes 7 bytes: three leading ones and a four-byte id.
  f.relay.inject(std::string("Q7\x04\x4D\x00\x00", 6), f.link_address());  // 6 bytes: ignored
  f.relay.inject(relay::encode_from_player(77, ""), f.link_address());        // 7 bytes: an empty datagram
  auto first = f.game.receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, "");
  // The socket was opened by the datagram above; asking for the port afterwards finds that same
  // socket, as the comparison with the sender shows.
  auto port = peer_local_port(*f.link, 77);
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(first->second, SocketAddress::loopback_v4(*port));
  // Each player has a thread of its own with the id in its name, which lets the tests count open
  // players from outside.
  EXPECT_EQ(testing::threads_named("tarn-peer-77"), 1u);
  // The count is 1, not 2: the short datagram before it was not counted as passed on.
  EXPECT_TRUE(testing::wait_until([&] { return f.link->in_count() == 1; }));

  f.relay.inject(relay::encode_from_player(77, "move"), f.link_address());
  auto second = f.game.receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first, "move");
  EXPECT_EQ(second->second, first->second) << "the same player's socket every time";
  // The silence shows that neither datagram was delivered twice.
  EXPECT_FALSE(f.game.receive(150ms).has_value());
}

TEST(RelayLink, OnlyTheRelaysOwnAddressIsHeard) {
  LinkFixture f;
  auto stranger = platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value();
  // Both datagrams are well formed, so only their sender's address can be the reason to ignore
  // them.
  stranger.send_to(relay::encode_answered(), f.link_address());
  stranger.send_to(relay::encode_from_player(5, "forged"), f.link_address());
  // Sent last on purpose: once this one has come out at the game, the stranger's two have had
  // their turn and were ignored, not merely late.
  f.relay.inject(relay::encode_from_player(6, "real"), f.link_address());
  auto got = f.game.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, "real");
  EXPECT_FALSE(f.game.receive(150ms).has_value());
  EXPECT_FALSE(f.link->answered());
  // The sender is checked before a player's socket is opened, so a stranger can't use up places
  // among the players.
  EXPECT_EQ(testing::threads_named("tarn-peer-5"), 0u);
}

TEST(RelayLink, ADatagramLongerThanTheBufferIsDroppedWhole) {
  LinkFixture f;
  // 2048 bytes less the 7 of the header leave 2041 for the payload; the extra "x" makes a datagram
  // of 2049.
  const std::string fits(relay::kDatagramBufferSize - relay::kFromPlayerHeaderSize, 'f');
  f.relay.inject(relay::encode_from_player(3, fits + "x"), f.link_address());
  f.relay.inject(relay::encode_from_player(3, fits), f.link_address());
  auto got = f.game.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, fits);
  // A long datagram cut to the buffer would look exactly like the one that fits. The comparison
  // above can't tell them apart, but a second arrival here would.
  EXPECT_FALSE(f.game.receive(150ms).has_value());
}

TEST(RelayLink, TheGamesDatagramsGoToTheRelayAsTypeThree) {
  LinkFixture f;
  // 0x1'0000'0009 is 2^32 + 9, so the relay is told 9, as the encoded datagrams below show.
  auto port = peer_local_port(*f.link, 0x1'0000'0009);  // ids travel as their low 32 bits
  ASSERT_TRUE(port.ok()) << port.error();
  // An empty datagram is carried like any other. On its way to the relay it is just the header: 3
  // leading bytes, 16 of ticket and 4 of id make 23.
  f.game.socket.send_to("", SocketAddress::loopback_v4(*port));
  f.game.socket.send_to("orders", SocketAddress::loopback_v4(*port));
  ASSERT_TRUE(f.relay.wait_for_type(DatagramType::ToPlayer, 2));
  auto sent = f.relay.received_of_type(DatagramType::ToPlayer);
  EXPECT_EQ(sent[0].bytes.size(), 23u);
  EXPECT_EQ(sent[0].bytes, relay::encode_to_player(kTicket, 9, ""));
  EXPECT_EQ(sent[1].bytes, relay::encode_to_player(kTicket, 9, "orders"));
  // The game's traffic leaves by the link's relay socket, not by the player's local one, so the
  // relay sees one address for the whole link.
  EXPECT_EQ(sent[1].from, f.link_address());
  EXPECT_TRUE(testing::wait_until([&] { return f.link->out_count() == 2; }));
}

// A game's last datagrams before its exit (the worker stops the link on
// the exit) are not lost to the stop: what reached the player's socket goes on.
TEST(RelayLink, WhatTheGameSentBeforeTheStopStillGoesOut) {
  // With a read time-out of 200 ms, a thread that merely ended at the stop would leave datagrams
  // unread in the player's socket.
  RelayTimings timings;  // the real read time-outs
  LinkFixture f(timings);
  auto port = peer_local_port(*f.link, 9);
  ASSERT_TRUE(port.ok()) << port.error();
  for (int i = 0; i < 20; ++i) f.game.socket.send_to("last words", SocketAddress::loopback_v4(*port));
  f.link->stop();
  f.link->join();
  EXPECT_TRUE(f.relay.wait_for_type(DatagramType::ToPlayer, 20));
  // After join() no thread is left to change the count, so it is read directly, without the
  // polling used on a running link.
  EXPECT_EQ(f.link->out_count(), 20u);
}

TEST(RelayLink, TwoLinksTalkThroughTheRelay) {
  FakeRelay relay;
  const relay::Ticket ann_ticket = kTicket, bo_ticket = {9};
  relay.add_player(1, ann_ticket);
  relay.add_player(2, bo_ticket);
  FakeGameUdp ann_game, bo_game;
  auto ann = relay_link_open(relay.address(), ann_ticket, ann_game.port(), quick_timings()).value();
  auto bo = relay_link_open(relay.address(), bo_ticket, bo_game.port(), quick_timings()).value();
  // Each link has had its answer before the first game datagram goes out, so the relay has heard
  // from both and knows where to pass it.
  ASSERT_TRUE(testing::wait_until([&] { return ann->answered() && bo->answered(); }));
  // Ann's game knows Bo as a local port on her own machine; it never sees his real address.
  uint16_t bo_at_ann = peer_local_port(*ann, 2).value();
  ann_game.socket.send_to("hello bo", SocketAddress::loopback_v4(bo_at_ann));
  auto got = bo_game.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, "hello bo");
  // The sender Bo's game sees is the socket his link keeps for player 1, so a reply to it would go
  // back to Ann.
  EXPECT_EQ(got->second, SocketAddress::loopback_v4(peer_local_port(*bo, 1).value()));
}

TEST(RelayLink, NewPlayersPastTheCapAreDropped) {
  LinkFixture f;
  // Ids 1 to 64 fill every place, and each opens its socket through the call alone, without any
  // traffic.
  for (uint32_t id = 1; id <= kRelayPeersMax; ++id) ASSERT_TRUE(peer_local_port(*f.link, id).ok());
  auto refused = peer_local_port(*f.link, 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kRelayTooManyPlayers);
  // The cap holds on both ways in: the call above is refused with an error, while a newcomer's
  // datagram is dropped silently. Player 64 sits at the edge and is still served.
  f.relay.inject(relay::encode_from_player(1001, "late"), f.link_address());
  f.relay.inject(relay::encode_from_player(64, "known"), f.link_address());
  auto got = f.game.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, "known");
  EXPECT_EQ(testing::threads_named("tarn-peer-"), kRelayPeersMax);
}

TEST(RelayLink, EveryThreadEndsSoonAfterStopAndNothingIsPassedOnAfterwards) {
  RelayTimings timings;  // the real read time-outs and tick
  LinkFixture f(timings);
  ASSERT_TRUE(peer_local_port(*f.link, 4).ok());
  ASSERT_TRUE(peer_local_port(*f.link, 5).ok());
  // The link runs two threads of its own and one for each player, so two players make four.
  EXPECT_EQ(testing::threads_named("tarn-relay-"), 2u);
  EXPECT_EQ(testing::threads_named("tarn-peer-"), 2u);
  auto stopped = std::chrono::steady_clock::now();
  f.link->stop();
  // Comes after stop() but probably before the threads have ended, the moment when a datagram
  // could still slip through.
  f.relay.inject(relay::encode_from_player(4, "after"), f.link_address());
  EXPECT_TRUE(testing::wait_until(
      [] { return testing::threads_named("tarn-relay-") + testing::threads_named("tarn-peer-") == 0; }, 2s));
  // The wait above gives up only after 2 s; this is the real limit. It leaves ample room for a 200
  // ms read time-out and a 100 ms tick.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 700ms);
  EXPECT_FALSE(f.game.receive(100ms).has_value());
  // Called last, so the threads counted above ended because of stop() alone, not because someone
  // joined them.
  f.link->join();
}

// Every type needs its whole header: one byte short is no datagram, and
// whatever follows the header is the payload.
TEST(RelayDatagram, EachTypeNeedsItsWholeHeader) {
  // With an empty payload the encoders give the bare header, which the table can then shorten by
  // one byte.
  const std::string to_player = relay::encode_to_player(kTicket, 7, "");
  const std::string from_player = relay::encode_from_player(7, "");
  // Echoes have a fixed size and no payload, so one byte too many is refused just as one too few.
  struct Case {
    std::string bytes;
    std::optional<DatagramType> type;
  } cases[] = {
      {"Q7", std::nullopt},
      {"Q8\x02", std::nullopt},
      {relay::encode_answered(), DatagramType::Answered},
      {relay::encode_hello(kTicket), DatagramType::Hello},
      {relay::encode_hello(kTicket).substr(0, relay::kHelloSize - 1), std::nullopt},
      {to_player, DatagramType::ToPlayer},
      {to_player.substr(0, relay::kToPlayerHeaderSize - 1), std::nullopt},
      {from_player, DatagramType::FromPlayer},
      {from_player.substr(0, relay::kFromPlayerHeaderSize - 1), std::nullopt},
      {relay::encode_probe(9), DatagramType::Probe},
      {relay::encode_echo(9).substr(0, relay::kProbeSize - 1), std::nullopt},
      {relay::encode_echo(9) + "x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto datagram = relay::classify_datagram(c.bytes);
    ASSERT_EQ(datagram.has_value(), c.type.has_value()) << c.bytes.size() << " bytes";
    if (!datagram) continue;
    EXPECT_EQ(datagram->type, *c.type);
    EXPECT_TRUE(datagram->payload.empty());
  }
  // The id has more than 32 bits and arrives as its low half, 0x2345'6789; the sequence of an echo
  // below keeps all 64 bits.
  const std::string game_datagram = relay::encode_to_player(kTicket, 0x1'2345'6789, "game");
  auto carried = relay::classify_datagram(game_datagram);
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->ticket, kTicket);
  EXPECT_EQ(carried->player_id, 0x2345'6789u);
  EXPECT_EQ(carried->payload, "game");
  EXPECT_EQ(relay::classify_datagram(relay::encode_echo(0x0102'0304'0506'0708))->sequence, 0x0102'0304'0506'0708u);
}

// The game's port lies just below the ports the system hands out on its own,
// else just above them, and never among the privileged ones.
TEST(GamePort, TheBandLiesJustBelowTheSystemsRangeElseJustAbove) {
  using platform::PortRange;
  // The band holds up to 4096 ports: 32768 - 4096 = 28672. Below it stops at 1024, so a range from
  // 3000 leaves 1024 to 2999. With no room below, it starts after the range, 40001 to 44096, and
  // is cut at 65535. A range that covers everything, or an unknown one, gives no band.
  struct Case {
    std::optional<PortRange> system;
    std::optional<PortRange> band;
  } cases[] = {
      {PortRange{32768, 60999}, PortRange{28672, 32767}}, {PortRange{49152, 65535}, PortRange{45056, 49151}},
      {PortRange{3000, 65535}, PortRange{1024, 2999}},    {PortRange{1025, 65535}, PortRange{1024, 1024}},
      {PortRange{1024, 40000}, PortRange{40001, 44096}},  {PortRange{1, 63000}, PortRange{63001, 65535}},
      {PortRange{1024, 65535}, std::nullopt},             {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto band = game_port_band(c.system);
    ASSERT_EQ(band.has_value(), c.band.has_value()) << (c.system ? c.system->first : 0);
    if (!band) continue;
    EXPECT_EQ(*band, *c.band) << band->first << "-" << band->last;
  }
}

// The search starts anywhere in the band, goes up and round, asks each port
// once, and gives up after a bounded number of ports.
TEST(GamePort, TheSearchGoesRoundTheBandAndIsBounded) {
  std::vector<uint16_t> asked;
  // Each call empties the shared list before its search begins, so ASKED holds the ports of the
  // latest search only.
  auto free_only = [&asked](std::optional<uint16_t> free_port) {
    asked.clear();
    return [&asked, free_port](uint16_t port) {
      asked.push_back(port);
      // An empty optional equals no port, so free_only(std::nullopt) plays a band where every port
      // is taken.
      return port == free_port;
    };
  };
  const platform::PortRange narrow{1000, 1009};
  // The start is the number modulo the size of the band: 7 gives 1007, and after 1009 the search
  // goes on at 1000.
  EXPECT_EQ(game_port_probe(narrow, 7, free_only(1001)), 1001);
  EXPECT_EQ(asked, (std::vector<uint16_t>{1007, 1008, 1009, 1000, 1001}));
  EXPECT_EQ(game_port_probe(narrow, 0xFFFFFFFF, free_only(1005)), 1005);  // 2^32 - 1 is 5 into ten ports
  EXPECT_EQ(asked, (std::vector<uint16_t>{1005}));
  EXPECT_FALSE(game_port_probe(narrow, 3, free_only(std::nullopt)));
  // Ten different ports in ten questions: the whole band was tried and none of it twice.
  EXPECT_EQ(std::set<uint16_t>(asked.begin(), asked.end()).size(), 10u);
  EXPECT_EQ(asked.size(), 10u);
  // This band has 10001 ports, so here the limit on tries ends the search, not the end of the
  // band.
  EXPECT_FALSE(game_port_probe({20000, 30000}, 0, free_only(std::nullopt)));
  EXPECT_EQ(asked.size(), size_t{kGamePortTries});
}

// The worker picks the port, then the game binds it a moment later. Meanwhile
// other programs bind port 0 again and again; none of them is ever given the
// picked port, so the game's bind can't fail for them.
TEST(GamePort, NoBindToPortZeroTakesThePortHandedToTheGame) {
  auto system = platform::ephemeral_port_range();
  ASSERT_TRUE(system) << "the system names no range of its own ports";
  // The reservation lives until the end of the test, so the game's bind at the bottom has to
  // succeed while it is still held.
  auto reserved = reserve_game_port();
  ASSERT_TRUE(reserved.ok()) << reserved.error();
  const uint16_t* picked = &reserved->port;
  EXPECT_LT(*picked, system->first);
  EXPECT_GE(*picked, kLowestGamePort);
  std::vector<platform::UdpSocket> held;  // some stay open, as other programs' sockets do
  for (int i = 0; i < 2000; ++i) {
    auto other = platform::UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, 0));
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_NE(other->local_address()->port, *picked);
    // One socket in four stays open, 500 in all; the others close at once and give their ports
    // back to the system.
    if (i % 4 == 0) held.push_back(std::move(other).value());
  }
  auto game = platform::UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, *picked));
  EXPECT_TRUE(game.ok()) << game.error();
}

}  // namespace
}  // namespace tarn

#include "lobby/relay_address.hpp"

namespace tarn {
namespace {

// 4294983797 is 2^32 + 16501, which would pass for 16501 if it were cut to fewer bits before the
// range check. The number must also be written as an integer: 16501.0 is refused although its
// value would do.
TEST(RelayAddress, ThePortMustBeOneTo65535) {
  struct Case {
    const char* info;
    std::optional<uint16_t> port;
  } cases[] = {
      {R"({"relay_port": 16501})", 16501},   {R"({"relay_port": 1})", 1},
      {R"({"relay_port": 65535})", 65535},   {R"({"relay_port": 0})", std::nullopt},
      {R"({"relay_port": 65536})", std::nullopt}, {R"({"relay_port": 4294983797})", std::nullopt},
      {R"({"relay_port": -1})", std::nullopt},    {R"({"relay_port": 1.5})", std::nullopt},
      {R"({"relay_port": "16501"})", std::nullopt}, {R"({})", std::nullopt},
      {R"([16501])", std::nullopt},          {R"({"relay_port": 70000})", std::nullopt},
      {R"({"relay_port": 16501.0})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_port_of(Json::parse(c.info)), c.port) << c.info;
}

TEST(RelayAddress, TheFirstIpv4AddressOfTheHost) {
  auto found = resolve_relay("127.0.0.1", 16501);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, SocketAddress::loopback_v4(16501));
  // A valid address of the wrong family is an error with its own text, not an IPv6 result.
  auto v6_only = resolve_relay("::1", 16501);
  ASSERT_FALSE(v6_only.ok());
  EXPECT_EQ(v6_only.error(), "the relay has no IPv4 address");
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Launchers on one machine pick their games' ports from one band, at the
// same moments: a port picked for one game is never picked for another
// before that game has ended, so every game's bind a moment later succeeds.
// A narrow band of its own, below the one games use, so the picks crowd each
// other and never touch a running game's port.
TEST(GamePort, LaunchersPickingAtOnceNeverHandOnePortToTwoGames) {
  auto system = platform::ephemeral_port_range();
  ASSERT_TRUE(system);
  auto games = game_port_band(system);
  ASSERT_TRUE(games);
  // Eight ports, from 40 to 33 below the games' band: if that starts at 28672, these are 28632 to
  // 28639.
  const platform::PortRange narrow{static_cast<uint16_t>(games->first - 40), static_cast<uint16_t>(games->first - 33)};
  std::mutex lock;
  std::set<uint16_t> playing;  // the ports of the games that run now
  std::atomic<int> picked{0};
  std::atomic<int> failures{0};
  auto launcher = [&](uint32_t seed) {
    for (uint32_t round = 0; round < 60; ++round) {
      // PORT lives until the end of the round, so the reservation spans the whole game, from
      // before its bind until after its last moment.
      std::optional<GamePort> port = reserve_game_port_in(narrow, seed * 7 + round);
      if (!port) continue;  // every port of the band is some game's now
      ++picked;
      {
        std::lock_guard guard(lock);
        // A failed insert means that another launcher's game still runs on this port.
        if (!playing.insert(port->port).second) ++failures;
      }
      // The pause widens the gap between pick and bind, in which another launcher could be handed
      // the same port.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the game starts
      auto game = platform::UdpSocket::bind(SocketAddress::v4({127, 0, 0, 1}, port->port));
      if (!game.ok()) ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // and plays
      // The port leaves the set while GAME and PORT still exist, as both are destroyed only after
      // this. Were it erased after the reservation ended, another launcher could pick the port
      // first and be counted as a failure.
      std::lock_guard guard(lock);
      playing.erase(port->port);
    }
  };
  std::vector<std::thread> launchers;
  for (uint32_t i = 0; i < 6; ++i) launchers.emplace_back(launcher, i);
  for (auto& t : launchers) t.join();
  // Six launchers make 60 tries each. More than 60 picks means that at least two of them got
  // ports, so a count of zero failures says something.
  EXPECT_GT(picked.load(), 60);
  EXPECT_EQ(failures.load(), 0) << "of " << picked.load() << " games";
}

}  // namespace
}  // namespace tarn
