// The relay link of one online game: one UDP socket towards the server's
// relay, one loopback UDP socket per other player, and the threads that carry
// datagrams between them. The game sends to a player's loopback address; the
// link wraps that as type 3 for the relay. The relay's type 4 from a player is
// delivered to the game from that player's loopback socket.
//
// Threads: "tarn-relay-in" (the relay reader), "tarn-relay-bind" (the hello
// loop) and one "tarn-peer-{id}" pump per player. The link's owner joins them:
// stop() raises the flag, join() waits, and dropping the last handle does both.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/socket_address.hpp"
#include "lobby/relay_datagram.hpp"
#include "platform/port_range.hpp"
#include "platform/tcp_stream.hpp"
#include "platform/thread.hpp"
#include "platform/udp_socket.hpp"

namespace tarn {

// The hello loop's and the readers' timings; tests shrink them.
struct RelayTimings {
  std::chrono::milliseconds hello_fast{500};     // while unanswered and within the fast window
  std::chrono::milliseconds hello_slow{5000};    // afterwards, and as the keep-alive once answered
  std::chrono::milliseconds fast_window{30000};  // measured from the link's opening; its end still counts
  std::chrono::milliseconds hello_tick{100};     // how often the loop looks
  std::chrono::milliseconds read_timeout{200};   // every socket's read time-out
};

// A new id past this many players is dropped: each one costs a socket and a thread.
inline constexpr size_t kRelayPeersMax = 64;
inline constexpr std::string_view kRelayTooManyPlayers = "the link already carries as many players as it can";

class RelayLink {
 public:
  struct Shared;  // what the link's threads hold

  explicit RelayLink(std::shared_ptr<Shared> shared);
  // Stops the link and waits for its threads.
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  uint64_t out_count() const;  // datagrams sent to the relay from the game
  uint64_t in_count() const;   // datagrams delivered to the game from the relay
  bool answered() const;       // the relay answered a hello; never cleared
  // Raises the stop flag; every thread ends within one read time-out.
  void stop();
  // Waits for every thread of the link (call stop() first).
  void join();
  // The relay socket's local address (tests send to it as the relay would).
  SocketAddress relay_socket_address() const;

  Shared& shared() { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// The game's own UDP port, chosen by the launcher and bound by the game a
// moment later. It is one the system never hands out on its own (from the
// band below), so no other program's bind to port 0 can take it in between.
// Every launcher on the machine picks from that same band, so the port is
// also claimed: a TCP listener on 127.0.0.1 at the same number, held for
// as long as the game runs (the game's UDP port stays free for it). A port
// whose claim another launcher holds is passed by without touching its UDP
// side, so one launcher's choice never takes the port another launcher's
// game is about to bind. The search starts at a random point of the band.
// When the system names no range, or no port of the band can be had: a port
// the system gave a socket bound to 0.0.0.0 and closed again, unclaimed.
struct GamePort {
  uint16_t port = 0;
  std::optional<platform::TcpListener> claim;  // closing it (with the object) ends the claim
};
Result<GamePort> reserve_game_port();
// The same search in BAND from START (tests give a narrow band).
std::optional<GamePort> reserve_game_port_in(const platform::PortRange& band, uint32_t start);

// The game's port is looked for among the kGamePortBand ports just below the
// system's own range (never below kLowestGamePort), else just above it.
inline constexpr uint16_t kGamePortBand = 4096;
inline constexpr uint16_t kLowestGamePort = 1024;
// How many ports of the band are tried before the search gives up.
inline constexpr int kGamePortTries = 64;
// The band for the system's range; none when neither side has room (or the
// system names no range).
std::optional<platform::PortRange> game_port_band(const std::optional<platform::PortRange>& system);
// The first port IS_FREE takes, from the band's port at START (counted from
// its first, wrapping) upward and round to its start again, asking at most
// kGamePortTries ports.
std::optional<uint16_t> game_port_probe(const platform::PortRange& band, uint32_t start,
                                        const std::function<bool(uint16_t)>& is_free);

// Where the relay socket is bound: 127.0.0.1 (or ::1) for a loopback relay,
// else the unspecified address of the relay's family, port 0.
SocketAddress relay_bind_address(const SocketAddress& relay);

// Opens the link: binds the relay socket (127.0.0.1 or ::1 for a loopback
// relay, else the unspecified address of the relay's family), starts the
// reader and the hello loop. Failure: the socket or thread error.
Result<std::shared_ptr<RelayLink>> relay_link_open(const SocketAddress& relay, const relay::Ticket& ticket,
                                                   uint16_t game_port, const RelayTimings& timings = {});

// That player's loopback socket (opened with its pump on first use). Failure:
// the socket or thread error, or kRelayTooManyPlayers.
Result<std::shared_ptr<platform::UdpSocket>> peer_socket_open(RelayLink::Shared& shared, uint64_t player_id);

// The local port of that player's loopback socket, opening it on first use.
Result<uint16_t> peer_local_port(RelayLink& link, uint64_t player_id);

}  // namespace tarn
