/*
 * Receives datagrams on one background thread, records each of them, and works out at most one
 * reply from the registered tickets and the knobs a test has set. A reply is not sent where it is
 * made: handle() queues it through send_out(), and the same thread sends it from send_due() on a
 * later turn of its loop. Test threads change the knobs and read the logs under lock_, while the
 * stop, answer and mute flags are atomics. The waiting calls sleep on changed_, which is signalled
 * after a datagram is logged.
 */
#include "fake_relay.hpp"

#include <pthread.h>
#include <stdexcept>

namespace tarn::testing {

FakeRelay::FakeRelay()
    : socket_(platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value()),
      other_socket_(platform::UdpSocket::bind(SocketAddress::loopback_v4(0)).value()) {
  // A short time-out so the server thread sees the stop flag and its delayed datagrams soon.
  socket_.set_read_timeout(std::chrono::milliseconds(5));
  auto local = socket_.local_address();
  if (!local) throw std::runtime_error("the fake relay has no port");
  port_ = local->port;
  // Started last, once the sockets and the shared state are set up, because serve() uses them at
  // once.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "fake-relay");
    serve();
  });
}

FakeRelay::~FakeRelay() {
  // The loop tests this flag once a turn, so with no traffic the join waits about one read
  // time-out. Replies still in pending_ are dropped.
  stop_.store(true);
  thread_.join();
}

void FakeRelay::add_player(uint32_t id, const relay::Ticket& ticket) {
  std::lock_guard<std::mutex> guard(lock_);
  // A player holds one ticket at a time, as on the server's relay: a late
  // datagram of an earlier game's link must not take the player's route.
  std::erase_if(players_, [&](const auto& entry) { return entry.second == id; });
  players_[ticket] = id;
}

void FakeRelay::set_answer(bool answer) { answer_.store(answer); }
void FakeRelay::set_mute(bool mute) { mute_.store(mute); }

// Goes straight to the socket and not through the queue, so mute, delay, copies and the other port
// have no effect on it.
void FakeRelay::inject(std::string_view bytes, const SocketAddress& to) { socket_.send_to(bytes, to); }

void FakeRelay::drop_sequences(std::set<uint64_t> sequences) {
  std::lock_guard<std::mutex> guard(lock_);
  dropped_ = std::move(sequences);
}
void FakeRelay::set_echo_fault(EchoFault fault) {
  std::lock_guard<std::mutex> guard(lock_);
  fault_ = fault;
}
void FakeRelay::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  delay_ = delay;
}
void FakeRelay::set_copies(int copies) {
  std::lock_guard<std::mutex> guard(lock_);
  copies_ = copies;
}
void FakeRelay::set_answer_from_other_port(bool other) {
  std::lock_guard<std::mutex> guard(lock_);
  from_other_ = other;
}

// Reads fault_ without locking, because handle() calls it with lock_ held and the mutex is not
// recursive. With SequenceBeyond a probe of 7 is echoed as 1007.
std::string FakeRelay::echo_of(uint64_t sequence) const {
  switch (fault_) {
    case EchoFault::TooLong: return relay::encode_echo(sequence) + '\0';
    case EchoFault::WrongType: return relay::encode_probe(sequence);
    case EchoFault::SequenceBeyond: return relay::encode_echo(sequence + 1000);
    case EchoFault::None: break;
  }
  return relay::encode_echo(sequence);
}

void FakeRelay::send_out(std::string_view bytes, const SocketAddress& to) {
  // Mute is tested when a reply is queued, so datagrams already waiting still go out after
  // set_mute(true).
  if (mute_.load()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // The due time is fixed here, so a later set_delay() does not move what is queued. Zero copies
  // queue nothing.
  for (int i = 0; i < copies_; ++i) pending_.push_back({Clock::now() + delay_, std::string(bytes), to});
}

void FakeRelay::send_due(Clock::time_point now) {
  std::vector<Pending> due;
  bool from_other = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Read at sending time, so the choice of port also covers replies that were queued before it
    // was changed.
    from_other = from_other_;
    // The whole queue is searched because due times need not rise: a reply queued with a delay of
    // 100 ms may be followed by one with 10 ms, which is due first.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : due) (from_other ? other_socket_ : socket_).send_to(p.bytes, p.to);
}

std::vector<FakeRelay::Hello> FakeRelay::hellos() const {
  std::lock_guard<std::mutex> guard(lock_);
  return hellos_;
}

std::vector<FakeRelay::Received> FakeRelay::received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

// The caller holds lock_. The type is the third byte, so a shorter datagram counts for no type.
size_t FakeRelay::count_of_type_locked(relay::DatagramType type) const {
  size_t count = 0;
  for (const auto& r : received_) {
    count += r.bytes.size() >= 3 && static_cast<uint8_t>(r.bytes[2]) == static_cast<uint8_t>(type) ? 1 : 0;
  }
  return count;
}

std::vector<FakeRelay::Received> FakeRelay::received_of_type(relay::DatagramType type) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Received> out;
  for (const auto& r : received_) {
    if (r.bytes.size() >= 3 && static_cast<uint8_t>(r.bytes[2]) == static_cast<uint8_t>(type)) out.push_back(r);
  }
  return out;
}

bool FakeRelay::wait_for_hellos(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  // COUNT is a total since construction, so hellos that came before the call count too.
  return changed_.wait_for(guard, timeout, [&] { return hellos_.size() >= count; });
}

bool FakeRelay::wait_for_type(relay::DatagramType type, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return count_of_type_locked(type) >= count; });
}

void FakeRelay::serve() {
  char buffer[65536];
  while (!stop_.load()) {
    send_due(Clock::now());
    auto got = socket_.receive_whole(buffer);
    // A read time-out also ends here; the next turn sends what has come due and tests the stop
    // flag.
    if (!got) continue;
    handle(std::string_view(buffer, got->size), got->sender);
  }
}

void FakeRelay::handle(std::string_view bytes, const SocketAddress& from) {
  auto datagram = relay::classify_datagram(bytes);
  std::optional<std::pair<std::string, SocketAddress>> reply;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Logged before any check, so datagrams that get no reply show in received() too.
    received_.push_back({std::string(bytes), from, Clock::now()});
    if (datagram && (datagram->type == relay::DatagramType::Hello || datagram->type == relay::DatagramType::ToPlayer)) {
      if (auto player = players_.find(datagram->ticket); player != players_.end()) {
        player_addresses_[player->second] = from;
      }
    }
    if (datagram && datagram->type == relay::DatagramType::Hello) {
      hellos_.push_back({datagram->ticket, from, Clock::now()});
      if (answer_.load()) reply.emplace(relay::encode_answered(), from);
    } else if (datagram && datagram->type == relay::DatagramType::ToPlayer) {
      auto sender = players_.find(datagram->ticket);
      auto target = player_addresses_.find(datagram->player_id);
      // With ticket A for player 1 and B for player 2, a type 3 from A to player 2 goes to B's
      // last address marked as from 1. Nothing is sent unless A is registered and player 2 has
      // been heard from.
      if (sender != players_.end() && target != player_addresses_.end()) {
        reply.emplace(relay::encode_from_player(sender->second, datagram->payload), target->second);
      }
    } else if (datagram && datagram->type == relay::DatagramType::Probe && !dropped_.count(datagram->sequence)) {
      reply.emplace(echo_of(datagram->sequence), from);
    }
  }
  changed_.notify_all();
  // Called after the block above has released lock_, which send_out() takes itself. Waiters are
  // woken before this, so a finished wait does not mean the reply has left.
  if (reply) send_out(reply->first, reply->second);
}

}  // namespace tarn::testing
