// The project server's UDP relay on 127.0.0.1, as far as the launcher's tests
// need it: every datagram is recorded, and a network-test probe ("Q7", type 5,
// 8 sequence bytes) is echoed as type 6 with the same sequence bytes to the
// address it came from. Knobs script the faults of a real network: loss by
// sequence, delay, duplicates, malformed echoes and echoes from another port.
// The relay link's own datagram types are added here as they are needed.
//
//   FakeRelay relay;
//   server.answer("GET", "/api/v1/info", FakeResponse::json({{"relay_port", relay.port()}}));
//   relay.drop_sequences({4, 13});
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn::fakes {

class FakeRelay {
 public:
  // How echoes are spoiled.
  enum class EchoFault {
    None,
    TooLong,         // a 12th byte appended
    WrongType,       // type 5 instead of 6
    SequenceBeyond,  // the sequence number raised by 1000
  };

  struct Datagram {
    std::string bytes;
    uint16_t sender_port = 0;  // the sender on 127.0.0.1
    std::chrono::steady_clock::time_point at;
  };

  // Binds 127.0.0.1 at a free port (and a second socket for "another port").
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  uint16_t port() const;

  // Knobs; each counts from the next datagram received.
  void set_silent(bool silent);                          // no echo at all
  void drop_sequences(std::set<uint64_t> sequences);     // no echo for these probes
  void set_delay(std::chrono::milliseconds delay);       // each echo leaves this long after its probe
  void set_copies(int copies);                           // each echo sent this many times (default 1)
  void set_fault(EchoFault fault);
  void set_answer_from_other_port(bool other);           // echoes leave from the second socket

  // Every datagram received, in order of arrival.
  std::vector<Datagram> received() const;
  // Waits up to TIMEOUT until COUNT datagrams arrived.
  bool wait_for_datagrams(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::fakes
