/*
 * Answers UDP queries on a loopback port from a thread of its own and keeps a log of them for the
 * test to inspect. Each datagram becomes a Query, is handed to the script, and the texts the
 * script returns go back to the sender. The log is shared between that thread and the test under
 * one mutex. The free functions at the end build the bytes of such answers, with values nested as
 * already encoded strings.
 */
#include "fakes/fake_lan_game.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn::fakes {

// Lives on the heap, so the pointer the reader thread holds stays good for as long as the thread
// runs.
struct FakeLanGame::Impl {
  Script script;
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread reader;  // owned: joined by the destructor
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Query> queries;

  void read_loop() {
    pthread_setname_np(pthread_self(), "fake-lan-game");
    char buffer[2048];
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout lets the loop notice stopping within about 20 ms when no datagrams come.
      if (::poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) continue;
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      Query query{std::string(buffer, static_cast<size_t>(n)), std::string(ip) + ":" + std::to_string(ntohs(from.sin_port)),
                  ntohs(from.sin_port), std::chrono::steady_clock::now()};
      // Runs on the reader thread without the mutex, so a script may call queries() and will not
      // yet find the current query there. Answers go out before the query is logged, so
      // wait_for_queries returns after they were sent.
      for (const std::string& answer : script(query))
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      std::lock_guard lock(mutex);
      queries.push_back(std::move(query));
      arrived.notify_all();
    }
  }
};

FakeLanGame::FakeLanGame(Script script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one and getsockname reports which.
  socklen_t size = sizeof address;
  if (impl_->fd < 0 || ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("fake LAN game: no UDP port on 127.0.0.1");
  impl_->port = ntohs(address.sin_port);
  Impl* impl = impl_.get();
  // Started last, because the loop uses the script and the socket without a lock.
  impl_->reader = std::thread([impl] { impl->read_loop(); });
}

FakeLanGame::~FakeLanGame() {
  impl_->stopping = true;
  // The thread must be gone before the socket is closed; otherwise it could poll a descriptor
  // number that has been given to something else.
  impl_->reader.join();
  ::close(impl_->fd);
}

uint16_t FakeLanGame::port() const { return impl_->port; }

std::vector<FakeLanGame::Query> FakeLanGame::queries() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queries;
}

bool FakeLanGame::wait_for_queries(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // COUNT is the total since the start, not the number of new queries, so it may be met at once.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->queries.size() >= count; });
}

namespace lan_value {

// A zero type byte, then the float's bits with the lowest byte first: 1.0 is 3F800000, written 00
// 00 80 3F.
std::string number(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out(1, '\x00');
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}
std::string text(const std::string& value) { return std::string(1, '\x01') + value + std::string(1, '\0'); }
std::string nil() { return std::string(1, '\x02'); }
std::string boolean(uint8_t byte) { return std::string(1, '\x03') + static_cast<char>(byte); }
// Keys and values must already be encoded. No count is written; the closing byte 05 marks the end.
std::string table(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(1, '\x04');
  for (const auto& [key, value] : pairs) out += key + value;
  return out + '\x05';
}

}  // namespace lan_value

std::string lan_answer(uint8_t protocol, uint16_t port, const std::string& description, int length_field) {
  size_t total = 9 + description.size();
  // A negative LENGTH_FIELD means the true size, 9 header bytes plus the description; any other
  // value is written as given, so a test can send a wrong length. 300 goes out as 2C 01.
  uint16_t length = static_cast<uint16_t>(length_field >= 0 ? length_field : static_cast<int>(total));
  std::string out;
  out += '\x6F';
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  // The explicit size keeps the final zero byte, where a plain C string would end.
  out += std::string("\x0B\x01\x00", 3);
  out += static_cast<char>(protocol);
  out += static_cast<char>(port & 0xFF);
  out += static_cast<char>(port >> 8);
  return out + description;
}

std::string lan_description(const std::string& name, const std::string& host, float players,
                            const std::string& scenario) {
  using namespace lan_value;
  return table({{text("GameName"), text(name)},
                {text("HostedBy"), text(host)},
                {text("PlayerCount"), number(players)},
                {text("Options"), table({{text("ScenarioFile"), text(scenario)}})}});
}

}  // namespace tarn::fakes
