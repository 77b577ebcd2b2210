// A base game's LAN discovery service on 127.0.0.1: it records every query
// (bytes, sender, time) and answers each with the datagrams a test scripts,
// sent back to the query's sender. Builders make the answers' header and the
// game's tagged values byte by byte, apart from the launcher's own reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::fakes {

class FakeLanGame {
 public:
  struct Query {
    std::string bytes;
    std::string sender;  // "127.0.0.1:PORT"
    uint16_t sender_port = 0;
    std::chrono::steady_clock::time_point at;
  };
  // The datagrams that answer one query (none: silence).
  using Script = std::function<std::vector<std::string>(const Query&)>;

  explicit FakeLanGame(Script script);
  ~FakeLanGame();
  FakeLanGame(const FakeLanGame&) = delete;
  FakeLanGame& operator=(const FakeLanGame&) = delete;

  uint16_t port() const;
  std::vector<Query> queries() const;
  // Waits up to TIMEOUT until COUNT queries arrived.
  bool wait_for_queries(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The game's tagged values.
namespace lan_value {
std::string number(float value);
std::string text(const std::string& value);  // with its closing zero byte
std::string nil();
std::string boolean(uint8_t byte);
std::string table(const std::vector<std::pair<std::string, std::string>>& pairs);  // encoded keys and values
}  // namespace lan_value

// An answer: 0x6F, the 16-bit length (the true length unless given), 0B 01 00,
// the protocol byte, the 16-bit port, then DESCRIPTION.
std::string lan_answer(uint8_t protocol, uint16_t port, const std::string& description, int length_field = -1);

// A typical game's description: GameName, HostedBy, PlayerCount and Options.ScenarioFile.
std::string lan_description(const std::string& name, const std::string& host, float players,
                            const std::string& scenario);

}  // namespace tarn::fakes
