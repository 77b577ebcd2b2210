/*
 * Asks the local network for running games and turns the answers into JSON records. A scan sends
 * the query, then receives until its deadline; a datagram passes the header test, has its tagged
 * description decoded, becomes a record and is merged into the list by name, host and port. The
 * decoder is recursive: values and tables call each other over one shared byte position, and the
 * depth limit ends the descent. A datagram with a bad header is dropped, while one with an
 * undecodable description still gives a record, with a null player count and empty texts.
 */
#include "desktop/lan.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "core/le_bytes.hpp"
#include "core/utf8.hpp"
#include "desktop/seams.hpp"
#include "platform/udp_socket.hpp"

namespace tarn::desktop {

namespace {

// One mark byte, two of length, three fixed bytes, one of protocol and two of port: 1 + 2 + 3 + 1
// + 2 = 9. The description starts right after.
constexpr size_t kHeaderSize = 9;
// More than the largest UDP payload, so no answer is cut by the buffer.
constexpr size_t kReceiveBuffer = 65536;
// Kept short because the scan loop looks at its deadline and its second query only between
// receives; a scan can overrun by about this much.
constexpr std::chrono::milliseconds kReadTimeout{150};

// The number rule: whole values below 10^15 are integers, NaN and the
// infinities null, everything else the double in its shortest form (the JSON
// writer's own, so 0.1f reads 0.10000000149011612).
Json lan_number(float single) {
  double v = single;
  if (std::isnan(v) || std::isinf(v)) return nullptr;
  // The bound is tested first, which keeps the cast inside int64_t. So 3.0f gives 3, -0.0f gives 0
  // and 2.5f stays a double.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) return static_cast<int64_t>(v);
  return v;
}

// Reads key and value pairs up to the end mark 0x05; the caller has already consumed the opening
// tag. One bad key or value, or a missing end mark, fails the whole table rather than returning
// the pairs read so far.
std::optional<Json> lan_table(std::string_view bytes, size_t& pos, int depth) {
  Json object = Json::object();
  const LeBytes in(bytes);
  for (;;) {
    // Only peeks: a byte other than the end mark is the key's own tag, which lan_value_parse has
    // to read itself.
    const auto next = in.u8(pos);
    if (!next) return std::nullopt;
    if (*next == 0x05) {
      ++pos;
      return object;
    }
    auto key = lan_value_parse(bytes, pos, depth + 1);
    if (!key) return std::nullopt;
    auto value = lan_value_parse(bytes, pos, depth + 1);
    if (!value) return std::nullopt;
    // JSON keys must be text, so the number key 1 becomes "1". When a key repeats, the later value
    // replaces the earlier one.
    std::string name = key->is_string() ? key->get<std::string>() : dump_compact(*key);
    object[name] = std::move(*value);
  }
}

}  // namespace

std::optional<Json> lan_value_parse(std::string_view bytes, size_t& pos, int depth) {
  const LeBytes in(bytes);
  const auto tag = in.u8(pos);
  // Depths 0 to 32 are accepted. A table at depth 32 can therefore only be empty, since its keys
  // would sit at 33.
  if (depth > kLanDepthLimit || !tag) return std::nullopt;
  ++pos;
  switch (*tag) {
    case 0x00: {
      const auto bits = in.u32(pos);
      if (!bits) return std::nullopt;
      pos += 4;
      return lan_number(std::bit_cast<float>(*bits));
    }
    case 0x01: {
      // Text runs up to a zero byte, which is skipped but not kept. Without one the value counts
      // as cut short.
      size_t end = bytes.find('\0', pos);
      if (end == std::string_view::npos) return std::nullopt;
      std::string text = utf8_lossy(bytes.substr(pos, end - pos));
      pos = end + 1;
      return Json(std::move(text));
    }
    case 0x02:
      return Json(nullptr);
    case 0x03: {
      const auto flag = in.u8(pos);
      if (!flag) return std::nullopt;
      ++pos;
      return Json(*flag != 0);
    }
    case 0x04:
      return lan_table(bytes, pos, depth);
    default:
      return std::nullopt;
  }
}

std::optional<LanAnswer> lan_accept(std::string_view datagram) {
  const LeBytes in(datagram);
  const auto stated = in.u16(1);
  if (in.u8(0) != 0x6F || !stated) return std::nullopt;
  // The smaller length wins: 200 stated in a datagram of 150 bytes gives 150, and 60 stated gives
  // 60, with the remaining bytes ignored.
  const size_t length = std::min<size_t>(*stated, datagram.size());
  // Must come before the reads below: with at least 9 bytes, the protocol at 6 and the port at 7
  // and 8 are inside the datagram.
  if (length < kHeaderSize || !in.holds(3, std::string_view("\x0B\x01\x00", 3))) return std::nullopt;
  const auto protocol = in.u8(6);
  const auto port = in.u16(7);
  if (!protocol || !port) return std::nullopt;
  return LanAnswer{length, *protocol, *port};
}

Json lan_description(std::string_view datagram, const LanAnswer& answer) {
  if (answer.length == kHeaderSize) return nullptr;
  size_t pos = kHeaderSize;
  // The view is cut to the effective length so that the parser can't run into bytes beyond it.
  // Anything left after the first complete value is ignored.
  auto value = lan_value_parse(datagram.substr(0, answer.length), pos, 0);
  return value ? std::move(*value) : Json(nullptr);
}

std::string lan_map_of_scenario(std::string_view scenario) {
  // The prefix goes as often as it repeats: "/maps/arena/x.lua" and "/maps//maps/arena/x.lua" both
  // give "arena". Text without a further slash is returned whole.
  constexpr std::string_view kMaps = "/maps/";
  while (scenario.substr(0, kMaps.size()) == kMaps) scenario.remove_prefix(kMaps.size());
  return std::string(scenario.substr(0, scenario.find('/')));
}

Json lan_game_record(const Ipv4& sender, const LanAnswer& answer, const Json& description) {
  const char* protocol = answer.protocol == 1 ? "TCP" : answer.protocol == 2 ? "UDP" : "None";
  Json players = nullptr;
  std::string scenario;
  if (description.is_object()) {
    // A float on the wire still passes when it is whole, because lan_number has made it an
    // integer; a count sent as text leaves players null.
    if (const Json* count = json_member(description, "PlayerCount"); count && count->is_number_integer())
      players = *count;
    if (const Json* options = json_member(description, "Options"); options && options->is_object())
      scenario = json_text_or_empty(*options, "ScenarioFile");
  }
  std::string name = description.is_object() ? json_text_or_empty(description, "GameName") : "";
  std::string host = description.is_object() ? json_text_or_empty(description, "HostedBy") : "";
  // The address joins the sender's IP with the port stated in the answer, not the port it was sent
  // from. Braced entries are evaluated in order, so "map" reads the scenario before the next entry
  // moves it away.
  return Json{{"address", ipv4_text(sender) + ":" + std::to_string(answer.port)},
              {"protocol", protocol},
              {"name", std::move(name)},
              {"host", std::move(host)},
              {"players", std::move(players)},
              {"map", lan_map_of_scenario(scenario)},
              {"scenario", std::move(scenario)},
              {"thisPc", ipv4_is_loopback(sender)}};
}

void lan_merge(std::vector<Json>& games, Json record) {
  const std::string& address = record["address"].get_ref<const std::string&>();
  std::string port = address.substr(address.rfind(':') + 1);
  for (Json& listed : games) {
    const std::string& listed_address = listed["address"].get_ref<const std::string&>();
    if (listed["name"] != record["name"] || listed["host"] != record["host"] ||
        listed_address.substr(listed_address.rfind(':') + 1) != port)
      continue;
    // The same game heard on the loopback and on the network keeps the network address.
    if (listed["thisPc"] == true && record["thisPc"] == false) listed = std::move(record);
    // Reached for a repeat as well, which is then dropped: the first record stays, even when the
    // later one carries another player count.
    return;
  }
  // The cap holds back new games only; a full list can still have a loopback record replaced
  // above.
  if (games.size() < kLanGamesCap) games.push_back(std::move(record));
}

void lan_take_datagram(std::vector<Json>& games, const Ipv4& sender, std::string_view datagram) {
  auto answer = lan_accept(datagram);
  if (!answer) return;
  lan_merge(games, lan_game_record(sender, *answer, lan_description(datagram, *answer)));
}

Result<std::vector<Json>> lan_scan_body(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  // Port 0 lets the system choose a free port, so a scan doesn't compete with a game for the
  // discovery port.
  auto opened = platform::UdpSocket::bind({{0, 0, 0, 0}, 0});
  if (!opened) return Result<std::vector<Json>>::failure(opened.error());
  platform::UdpSocket socket = std::move(opened).value();
  if (auto allowed = socket.allow_broadcast(); !allowed) return Result<std::vector<Json>>::failure(allowed.error());
  bool timeout_set = socket.set_read_timeout(kReadTimeout);

  uint16_t port = lan_query_port();
  Ipv4Endpoint broadcast{lan_broadcast_address(), port};
  // Send results are ignored here and below: if one destination can't be reached, the other may
  // still bring answers.
  socket.send_to(kLanQuery, broadcast);
  socket.send_to(kLanQuery, {{127, 0, 0, 1}, port});

  std::vector<Json> games;
  std::vector<char> buffer(kReceiveBuffer);
  auto deadline = Clock::now() + duration;
  auto half = duration / 2;
  bool second_sent = false;
  while (Clock::now() < deadline) {
    // Datagrams can be lost, so the broadcast is repeated once in the second half. With 1200 ms
    // that is after 600 ms, or slightly later if a receive is still waiting.
    if (!second_sent && Clock::now() + half > deadline) {
      socket.send_to(kLanQuery, broadcast);
      second_sent = true;
    }
    if (!timeout_set) {
      // Without a read time-out a receive could block past the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (!socket.wait_readable(std::min(left, kReadTimeout))) continue;
    }
    auto received = socket.receive(buffer);
    // A time-out lands here too. No receive error ends the scan, only the deadline, and a scan
    // that heard nothing succeeds with an empty list.
    if (!received) continue;
    lan_take_datagram(games, received->sender.address, std::string_view(buffer.data(), received->size));
  }
  return games;
}

}  // namespace tarn::desktop
