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
// Every datagram it sends goes through one private send_out(), the place to
// add loss, delay or duplication.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
  void add_player(uint32_t id, const relay::Ticket& ticket);
  // Answer hellos with type 2 (the default) or leave them unanswered.
  void set_answer(bool answer);
  // A muted relay logs what arrives and sends nothing at all.
  void set_mute(bool mute);
  // Sends BYTES from the relay's socket to TO, as they are.
  void inject(std::string_view bytes, const SocketAddress& to);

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
  // Every datagram the relay sends passes here (the place for loss, delay
  // and duplication knobs).
  void send_out(std::string_view bytes, const SocketAddress& to);
  void serve();
  void handle(std::string_view bytes, const SocketAddress& from);
  size_t count_of_type_locked(relay::DatagramType type) const;

  platform::UdpSocket socket_;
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
  std::thread thread_;
};

}  // namespace tarn::testing
