// The server's UDP relay on 127.0.0.1, for tests of the relay link, the
// session worker and the network test. It speaks the datagrams of
// lobby/relay_datagram.hpp:
//   - a hello (type 1) is logged with its time and sender; unless muted or
//     told not to answer, it is answered with "Q7" type 2;
//   - a type 3 from a registered ticket is forwarded as type 4, carrying the
//     sender's player id, to the last address seen from the target's ticket;
//   - a probe (type 5) is echoed as type 6 to its sender;
//   - every datagram that arrives is logged raw, with its sender and time;
//   - inject() sends any bytes from the relay's own socket.
// Every datagram it sends goes through one private send_out(), where the
// knobs add delay, copies or a second sending port; echoes can also be lost
// by sequence or spoiled (too long, wrong type, sequence out of range).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/socket_address.hpp"
#include "lobby/relay_datagram.hpp"
#include "platform/udp_socket.hpp"

namespace tarn::testing {

class FakeRelay {
 public:
  using Clock = std::chrono::steady_clock;

  struct Hello {
    relay::Ticket ticket{};
    SocketAddress from;
    Clock::time_point at;
  };
  struct Received {
    std::string bytes;
    SocketAddress from;
    Clock::time_point at;
  };

  // Binds 127.0.0.1 with a port the system picks and starts serving.
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  uint16_t port() const { return port_; }
  SocketAddress address() const { return SocketAddress::loopback_v4(port_); }

  // The player id that TICKET stands for: type 3 from it carries this id on.
  // It replaces the ticket the player held before.
  void add_player(uint32_t id, const relay::Ticket& ticket);
  // Answer hellos with type 2 (the default) or leave them unanswered.
  void set_answer(bool answer);
  // A muted relay logs what arrives and sends nothing at all.
  void set_mute(bool mute);
  // Sends BYTES from the relay's socket to TO, as they are.
  void inject(std::string_view bytes, const SocketAddress& to);

  // How the network test's echoes are spoiled.
  enum class EchoFault {
    None,
    TooLong,         // a 12th byte appended
    WrongType,       // type 5 (a probe) in place of 6
    SequenceBeyond,  // the sequence number raised by 1000
  };
  // No echo for the probes of these sequence numbers.
  void drop_sequences(std::set<uint64_t> sequences);
  void set_echo_fault(EchoFault fault);
  // Everything sent leaves this long after what caused it.
  void set_delay(std::chrono::milliseconds delay);
  // Everything sent goes out this many times (1 by default).
  void set_copies(int copies);
  // Everything sent leaves from a second socket of the relay (another port).
  void set_answer_from_other_port(bool other);

  std::vector<Hello> hellos() const;
  std::vector<Received> received() const;
  // The datagrams of TYPE that arrived (any length).
  std::vector<Received> received_of_type(relay::DatagramType type) const;
  // Waits until at least COUNT hellos arrived; false past TIMEOUT.
  bool wait_for_hellos(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least COUNT datagrams of TYPE arrived; false past TIMEOUT.
  bool wait_for_type(relay::DatagramType type, size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  // Every datagram the relay sends passes here: held back by the delay,
  // copied, or sent from the other socket as the knobs say.
  void send_out(std::string_view bytes, const SocketAddress& to);
  void send_due(Clock::time_point now);
  std::string echo_of(uint64_t sequence) const;
  void serve();
  void handle(std::string_view bytes, const SocketAddress& from);
  size_t count_of_type_locked(relay::DatagramType type) const;

  struct Pending {
    Clock::time_point due;
    std::string bytes;
    SocketAddress to;
  };

  platform::UdpSocket socket_;
  platform::UdpSocket other_socket_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> answer_{true};
  std::atomic<bool> mute_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<relay::Ticket, uint32_t> players_;          // ticket -> player id
  std::map<uint32_t, SocketAddress> player_addresses_;  // id -> last sender seen with its ticket
  std::vector<Hello> hellos_;
  std::vector<Received> received_;
  std::set<uint64_t> dropped_;
  EchoFault fault_ = EchoFault::None;
  std::chrono::milliseconds delay_{0};
  int copies_ = 1;
  bool from_other_ = false;
  std::vector<Pending> pending_;  // delayed datagrams, sent by the serving thread
  std::thread thread_;
};

}  // namespace tarn::testing
