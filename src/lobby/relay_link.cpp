#include "lobby/relay_link.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text.hpp"

namespace tarn {

using Clock = std::chrono::steady_clock;

struct RelayLink::Shared : std::enable_shared_from_this<RelayLink::Shared> {
  struct Peer {
    std::shared_ptr<platform::UdpSocket> socket;
    platform::JoinableThread pump;
  };

  Shared(SocketAddress relay_address, uint16_t game_port, platform::UdpSocket socket, const relay::Ticket& t,
         const RelayTimings& timings_)
      : relay(relay_address),
        game(SocketAddress::loopback_v4(game_port)),
        relay_socket(std::move(socket)),
        ticket(t),
        timings(timings_) {}

  const SocketAddress relay;
  const SocketAddress game;
  platform::UdpSocket relay_socket;  // the reader reads, the hello loop and the pumps send; no lock
  const relay::Ticket ticket;
  const RelayTimings timings;

  std::mutex peers_lock;
  std::map<uint64_t, Peer> peers;

  std::atomic<uint64_t> out_count{0};
  std::atomic<uint64_t> in_count{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> answered{false};

  // The reader and the hello loop; the pumps sit in their peers' entries.
  platform::JoinableThread reader;
  platform::JoinableThread hello;
};

namespace {

std::string last_socket_error() { return os_error_text(std::error_code(errno, std::system_category())); }

Result<std::shared_ptr<platform::UdpSocket>> loopback_socket(std::chrono::milliseconds read_timeout) {
  using Out = Result<std::shared_ptr<platform::UdpSocket>>;
  auto socket = platform::UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!socket) return Out::failure(socket.error());
  if (!socket.value().set_read_timeout(read_timeout)) return Out::failure(last_socket_error());
  return std::make_shared<platform::UdpSocket>(std::move(socket).value());
}

// Sends a hello at once, then every fast interval while unanswered within the
// fast window (its end still counts), else every slow interval, also after
// the answer: the relay's keep-alive.
void hello_loop(const std::shared_ptr<RelayLink::Shared>& link) {
  const auto start = Clock::now();
  const std::string hello = relay::encode_hello(link->ticket);
  std::optional<Clock::time_point> last;
  while (!link->stop.load()) {
    auto now = Clock::now();
    bool fast = !link->answered.load() && now - start <= link->timings.fast_window;
    auto interval = fast ? link->timings.hello_fast : link->timings.hello_slow;
    if (!last || now - *last >= interval) {
      link->relay_socket.send_to(hello, link->relay);  // a failed hello is as good as sent: the next one follows
      last = now;
    }
    std::this_thread::sleep_for(link->timings.hello_tick);
  }
}

void relay_reader(const std::shared_ptr<RelayLink::Shared>& link) {
  char buffer[relay::kDatagramBufferSize];
  while (!link->stop.load()) {
    auto got = link->relay_socket.receive_whole(buffer);
    if (!got || link->stop.load()) continue;
    if (got->sender != link->relay) continue;
    auto datagram = relay::classify_datagram(std::string_view(buffer, got->size));
    if (!datagram) continue;
    if (datagram->type == relay::DatagramType::Answered) {
      link->answered.store(true);
    } else if (datagram->type == relay::DatagramType::FromPlayer) {
      auto peer = peer_socket_open(*link, datagram->player_id);
      if (peer && peer->get()->send_to(datagram->payload, link->game)) link->in_count.fetch_add(1);
    }
  }
}

// One player's pump: what the game sends to this player's loopback address
// goes to the relay as type 3. The frame's header is written once; each
// datagram is read straight behind it.
void player_pump(const std::shared_ptr<RelayLink::Shared>& link, uint64_t player_id,
                 const std::shared_ptr<platform::UdpSocket>& socket) {
  char frame[relay::kToPlayerHeaderSize + relay::kDatagramBufferSize];
  const std::string header = relay::encode_to_player(link->ticket, player_id, {});
  std::memcpy(frame, header.data(), header.size());
  std::span<char> payload(frame + relay::kToPlayerHeaderSize, relay::kDatagramBufferSize);
  auto pass_on = [&](const platform::UdpSocket::ReceivedFrom& got) {
    if (!got.sender.is_loopback()) return;
    std::string_view out(frame, relay::kToPlayerHeaderSize + got.size);
    if (link->relay_socket.send_to(out, link->relay)) link->out_count.fetch_add(1);
  };
  while (!link->stop.load()) {
    if (auto got = socket->receive_whole(payload)) pass_on(*got);
  }
  // What the game sent before the stop (its last words before it exited) is
  // already here: it still goes out.
  while (socket->wait_readable(std::chrono::milliseconds(0))) {
    auto got = socket->receive_whole(payload);
    if (!got) break;
    pass_on(*got);
  }
}

}  // namespace

RelayLink::RelayLink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

RelayLink::~RelayLink() {
  stop();
  join();
}

uint64_t RelayLink::out_count() const { return shared_->out_count.load(); }
uint64_t RelayLink::in_count() const { return shared_->in_count.load(); }
bool RelayLink::answered() const { return shared_->answered.load(); }
void RelayLink::stop() { shared_->stop.store(true); }

void RelayLink::join() {
  // The reader first: it is the only thread that opens players' sockets.
  shared_->reader.join();
  shared_->hello.join();
  std::map<uint64_t, Shared::Peer> peers;
  {
    std::lock_guard<std::mutex> guard(shared_->peers_lock);
    for (auto& [id, peer] : shared_->peers) peers[id].pump = std::move(peer.pump);
  }
  for (auto& [id, peer] : peers) peer.pump.join();
}

SocketAddress RelayLink::relay_socket_address() const {
  return shared_->relay_socket.local_address().value_or(SocketAddress{});
}

std::optional<platform::PortRange> game_port_band(const std::optional<platform::PortRange>& system) {
  if (!system) return std::nullopt;
  if (system->first > kLowestGamePort) {
    const uint16_t last = static_cast<uint16_t>(system->first - 1);
    return platform::PortRange{static_cast<uint16_t>(std::max<int>(kLowestGamePort, last - kGamePortBand + 1)), last};
  }
  if (system->last < 65535) {
    const uint16_t first = static_cast<uint16_t>(system->last + 1);
    return platform::PortRange{first, static_cast<uint16_t>(std::min<int>(65535, first + kGamePortBand - 1))};
  }
  return std::nullopt;
}

std::optional<uint16_t> game_port_probe(const platform::PortRange& band, uint32_t start,
                                        const std::function<bool(uint16_t)>& is_free) {
  if (band.first > band.last) return std::nullopt;
  const uint32_t size = uint32_t{band.last} - band.first + 1;
  const uint32_t tries = std::min<uint32_t>(size, kGamePortTries);
  for (uint32_t i = 0; i < tries; ++i) {
    const auto port = static_cast<uint16_t>(band.first + (start % size + i) % size);
    if (is_free(port)) return port;
  }
  return std::nullopt;
}

std::optional<GamePort> reserve_game_port_in(const platform::PortRange& band, uint32_t start) {
  std::optional<platform::TcpListener> claim;
  auto take = [&claim](uint16_t port) {
    // The claim first: a port another launcher holds is left alone, its UDP
    // side not even tried (that try would take it from the game for a moment).
    claim.reset();
    auto listener = platform::TcpListener::listen(Ipv4Endpoint{{127, 0, 0, 1}, port});
    if (!listener) return false;
    if (!platform::UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, port)).ok()) return false;
    claim = std::move(listener).value();
    return true;
  };
  auto port = game_port_probe(band, start, take);
  if (!port || !claim) return std::nullopt;
  return GamePort{*port, std::move(claim)};
}

Result<GamePort> reserve_game_port() {
  if (auto band = game_port_band(platform::ephemeral_port_range())) {
    if (auto reserved = reserve_game_port_in(*band, std::random_device{}())) return std::move(*reserved);
  }
  auto socket = platform::UdpSocket::bind(SocketAddress::v4({0, 0, 0, 0}, 0));
  if (!socket) return Result<GamePort>::failure(socket.error());
  auto local = socket->local_address();
  if (!local) return Result<GamePort>::failure(last_socket_error());
  return GamePort{local->port, std::nullopt};
}

// A loopback relay is reached from loopback; otherwise any address of the
// relay's family (an IPv4 socket could never reach an IPv6 relay).
SocketAddress relay_bind_address(const SocketAddress& relay) {
  if (relay.is_v4()) return relay.is_loopback() ? SocketAddress::loopback_v4(0) : SocketAddress::v4({0, 0, 0, 0}, 0);
  std::array<uint8_t, 16> loopback{};
  loopback[15] = 1;
  return SocketAddress::v6(relay.ip == loopback ? loopback : std::array<uint8_t, 16>{}, 0);
}

Result<std::shared_ptr<RelayLink>> relay_link_open(const SocketAddress& relay_address, const relay::Ticket& ticket,
                                                   uint16_t game_port, const RelayTimings& timings) {
  using Out = Result<std::shared_ptr<RelayLink>>;
  auto socket = platform::UdpSocket::bind(relay_bind_address(relay_address));
  if (!socket) return Out::failure(socket.error());
  if (!socket.value().set_read_timeout(timings.read_timeout)) return Out::failure(last_socket_error());

  auto shared = std::make_shared<RelayLink::Shared>(relay_address, game_port, std::move(socket).value(), ticket,
                                                    timings);
  auto link = std::make_shared<RelayLink>(shared);  // from here on, a failure stops and joins what started
  auto reader = platform::JoinableThread::start("tarn-relay-in", [shared] { relay_reader(shared); });
  if (!reader) return Out::failure(reader.error());
  shared->reader = std::move(reader).value();
  auto hello = platform::JoinableThread::start("tarn-relay-bind", [shared] { hello_loop(shared); });
  if (!hello) return Out::failure(hello.error());
  shared->hello = std::move(hello).value();
  return link;
}

Result<std::shared_ptr<platform::UdpSocket>> peer_socket_open(RelayLink::Shared& shared, uint64_t player_id) {
  using Out = Result<std::shared_ptr<platform::UdpSocket>>;
  std::lock_guard<std::mutex> guard(shared.peers_lock);
  if (auto found = shared.peers.find(player_id); found != shared.peers.end()) return found->second.socket;
  if (shared.peers.size() >= kRelayPeersMax) return Out::failure(std::string(kRelayTooManyPlayers));
  auto socket = loopback_socket(shared.timings.read_timeout);
  if (!socket) return socket;
  // The pump holds the link's state; the map entry holds the pump for the link's owner to join.
  auto pump = platform::JoinableThread::start(
      "tarn-peer-" + std::to_string(player_id),
      [self = shared.shared_from_this(), player_id, socket = socket.value()] { player_pump(self, player_id, socket); });
  if (!pump) return Out::failure(pump.error());
  auto& peer = shared.peers[player_id];
  peer.socket = socket.value();
  peer.pump = std::move(pump).value();
  return peer.socket;
}

Result<uint16_t> peer_local_port(RelayLink& link, uint64_t player_id) {
  auto socket = peer_socket_open(link.shared(), player_id);
  if (!socket) return Result<uint16_t>::failure(socket.error());
  auto local = socket->get()->local_address();
  if (!local) return Result<uint16_t>::failure(last_socket_error());
  return local->port;
}

}  // namespace tarn
