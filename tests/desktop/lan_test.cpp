/*
 * Checks how the UDP answer of a LAN game becomes a JSON record: tagged bytes are parsed into a
 * value, the datagram header is accepted or dropped, a record is filled in over defaults, and
 * records of the same game are merged. The byte-level tests build their input with the fakes and
 * call the functions directly. The scan and command tests exchange datagrams with a fake game on
 * the loopback, so the port and broadcast variables must be set before the call being tested. The
 * later tests cover those variables themselves and the parsing of the network category.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "desktop/lan.hpp"
#include "desktop/net_facts.hpp"
#include "desktop/seams.hpp"
#include "fakes/fake_lan_game.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"

namespace tarn::desktop {
namespace {

namespace lv = fakes::lan_value;
using fakes::lan_answer;

// Parses one value from position 0 at depth 0. The end position is handed back even when parsing
// fails, and bytes left over after the value are not treated as an error here.
std::optional<Json> parse_whole(const std::string& bytes, size_t* end = nullptr) {
  size_t pos = 0;
  auto value = lan_value_parse(bytes, pos, 0);
  if (end) *end = pos;
  return value;
}

// Builds count tables, each the value of key "k" in the one around it, with innermost as the last
// value. For count 2 the bytes are 04 "k" 04 "k" innermost 05 05, so a table passed as innermost
// adds one more level.
std::string nested_tables(int count, const std::string& innermost) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(1, '\x04') + lv::text("k");
  out += innermost;
  for (int i = 0; i < count; ++i) out += '\x05';
  return out;
}

// Singles are widened to double before printing, which is why 0.1f shows as 0.10000000149011612. A
// whole number below 1e15 prints as an integer: 1e15f is really 999999986991104 and qualifies,
// while 1e16f keeps its exponent form. Keys of any kind become text, a table key becomes its own
// compact JSON, and the dump lists keys in sorted order, so "null" precedes "true" although it
// came second.
TEST(LanValue, ReadsEveryTagByTheNumberAndKeyRules) {
  // Some literals are split, as in "\xFF" "b", because a hex escape would otherwise swallow the
  // following hex digits. The short number needs an explicit length since its first byte is zero
  // and would end a C string.
  struct Case {
    std::string name, bytes;
    const char* json;  // compact JSON text, or nullptr for a failure
  } cases[] = {
      {"whole number", lv::number(4.0f), "4"},
      {"negative whole", lv::number(-3.0f), "-3"},
      {"negative zero", lv::number(-0.0f), "0"},
      {"single 0.1 widened", lv::number(0.1f), "0.10000000149011612"},
      {"fraction", lv::number(2.5f), "2.5"},
      {"whole 1e16 stays a double", lv::number(1e16f), "1.0000000272564224e+16"},
      {"largest single below 1e15 is whole", lv::number(1e15f), "999999986991104"},
      {"NaN", lv::number(std::numeric_limits<float>::quiet_NaN()), "null"},
      {"infinity", lv::number(std::numeric_limits<float>::infinity()), "null"},
      {"text", lv::text("Skirmish"), "\"Skirmish\""},
      {"invalid UTF-8", lv::text("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\""},
      {"nil", lv::nil(), "null"},
      {"false", lv::boolean(0), "false"},
      {"true from any byte", lv::boolean(7), "true"},
      {"number key", lv::table({{lv::number(1.0f), lv::text("x")}}), "{\"1\":\"x\"}"},
      {"fraction key", lv::table({{lv::number(2.5f), lv::nil()}}), "{\"2.5\":null}"},
      {"boolean and nil keys", lv::table({{lv::boolean(1), lv::number(1)}, {lv::nil(), lv::number(2)}}),
       "{\"null\":2,\"true\":1}"},
      {"table key", lv::table({{lv::table({{lv::text("a"), lv::number(1)}}), lv::number(2)}}), "{\"{\\\"a\\\":1}\":2}"},
      {"later pair wins", lv::table({{lv::text("GameName"), lv::text("a")}, {lv::text("GameName"), lv::text("b")}}),
       "{\"GameName\":\"b\"}"},
      {"empty input", "", nullptr},
      {"short number", std::string("\x00\x01\x02", 3), nullptr},
      {"boolean without byte", "\x03", nullptr},
      {"text without zero", "\x01" "abc", nullptr},
      {"table without end", std::string("\x04") + lv::text("a") + lv::nil(), nullptr},
      {"key without value", std::string("\x04") + lv::text("a"), nullptr},
      {"unknown tag", "\x06", nullptr},
      {"failure deep inside", lv::table({{lv::text("a"), lv::table({{lv::text("b"), "\x09"}})}}), nullptr},
  };
  for (const auto& c : cases) {
    auto value = parse_whole(c.bytes);
    if (c.json == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.name;
    } else {
      // Must stop the test here, because the next line dereferences the optional.
      ASSERT_TRUE(value.has_value()) << c.name;
      EXPECT_EQ(dump_compact(*value), c.json) << c.name;
    }
  }
}

TEST(LanValue, DepthLimitAllowsOnlyAnEmptyTableAtDepth32) {
  EXPECT_TRUE(parse_whole(nested_tables(32, std::string("\x04\x05"))).has_value());  // 33 tables, innermost empty
  // The 33rd table now holds a pair, whose key and value would sit at depth 33, one past the
  // limit.
  EXPECT_FALSE(parse_whole(nested_tables(32, lv::table({{lv::text("x"), lv::nil()}}))).has_value());
  // The same shape made by the loop alone: 33 tables with "k" and nil in the innermost, refused
  // for the same reason.
  EXPECT_FALSE(parse_whole(nested_tables(33, lv::nil())).has_value());
  // Nil takes one byte, so parsing ends at position 1 and leaves "trailing" unread for the caller.
  size_t end = 0;
  EXPECT_TRUE(parse_whole(lv::nil() + "trailing", &end).has_value());
  EXPECT_EQ(end, 1u);
}

// The accepted length is the smaller of the length stated in the header and the bytes received.
// With a one-byte nil after the nine-byte header, a stated 500 gives 10 and a stated 9 gives 9,
// which cuts the nil off. A stated length below nine drops the datagram, as does a wrong kind or
// fixed byte.
TEST(LanAnswer, AcceptanceTestDropsBadHeaders) {
  std::string good = lan_answer(2, 16010, "");
  struct Case {
    std::string name, bytes;
    bool accepted;
    // Zero in the rejected rows is a filler that is not compared.
    size_t length;
  } cases[] = {
      {"nine bytes", good, true, 9},
      {"length above received", lan_answer(2, 16010, lv::nil(), 500), true, 10},
      {"length below received", lan_answer(2, 16010, lv::nil(), 9), true, 9},
      {"length below nine", lan_answer(2, 16010, lv::nil(), 8), false, 0},
      {"two bytes", "\x6F\x09", false, 0},
      {"wrong kind", "\x70" + good.substr(1), false, 0},
      {"wrong fixed byte 3", good.substr(0, 3) + "\x0C" + good.substr(4), false, 0},
      {"wrong fixed byte 5", good.substr(0, 5) + "\x01" + good.substr(6), false, 0},
  };
  for (const auto& c : cases) {
    auto answer = lan_accept(c.bytes);
    EXPECT_EQ(answer.has_value(), c.accepted) << c.name;
    if (answer) {
      EXPECT_EQ(answer->length, c.length) << c.name;
    }
  }
}

// Feeds one datagram into a fresh list, so no earlier game can merge with it. A dropped datagram
// shows up as a null record.
Json record_of(const Ipv4& sender, const std::string& datagram) {
  std::vector<Json> games;
  lan_take_datagram(games, sender, datagram);
  return games.empty() ? Json(nullptr) : games[0];
}

TEST(LanRecord, FieldsAndDefaults) {
  // A bare header leaves every described field at its default. The address joins the sender's IP
  // with the port carried in the datagram, not the port it was sent from.
  Json bare = record_of({192, 168, 1, 20}, lan_answer(2, 16010, ""));
  EXPECT_EQ(bare, (Json{{"address", "192.168.1.20:16010"}, {"protocol", "UDP"}, {"name", ""}, {"host", ""},
                        {"players", nullptr}, {"scenario", ""}, {"map", ""}, {"thisPc", false}}));

  Json full = record_of({127, 0, 0, 3}, lan_answer(1, 7000, fakes::lan_description("Evening", "Ann", 4.0f,
                                                                                 "/maps/VLMP_009/VLMP_009_scenario.lua")));
  EXPECT_EQ(full["protocol"], "TCP");
  EXPECT_EQ(full["name"], "Evening");
  EXPECT_EQ(full["host"], "Ann");
  EXPECT_EQ(full["players"], 4);
  EXPECT_EQ(full["map"], "VLMP_009");
  EXPECT_EQ(full["thisPc"], true);

  // Byte 1 means TCP and 2 means UDP; the values on either side of them and the largest byte give
  // "None" rather than dropping the game.
  for (uint8_t protocol : {0, 3, 255})
    EXPECT_EQ(record_of({10, 0, 0, 1}, lan_answer(protocol, 1, ""))["protocol"], "None");
  // Describes a game by its player count alone and returns what the record made of it.
  auto players = [](const std::string& value) {
    return record_of({10, 0, 0, 1}, lan_answer(2, 1, lv::table({{lv::text("PlayerCount"), value}})))["players"];
  };
  // A count has to be a whole number: neither a fraction nor digits sent as text are converted.
  EXPECT_EQ(players(lv::number(2.5f)), nullptr);
  EXPECT_EQ(players(lv::text("4")), nullptr);
  // A description that is no table, or one that fails, leaves every default.
  for (const std::string& description : {lv::text("GameName"), lv::number(3), std::string("\x01" "open")}) {
    Json game = record_of({10, 0, 0, 1}, lan_answer(2, 1, description));
    EXPECT_EQ(game["name"], "");
    EXPECT_EQ(game["players"], nullptr);
  }
}

// The result is what remains up to the next slash once leading "/maps/" prefixes are gone. The
// prefix may repeat: "/maps//maps/x/y.lua" loses it twice and gives "x". It is case-sensitive, so
// "/Maps/x/y.lua" keeps its leading slash and yields an empty name.
TEST(LanRecord, MapOfScenario) {
  std::pair<const char*, const char*> cases[] = {
      {"/maps/VLMP_009/VLMP_009_scenario.lua", "VLMP_009"}, {"VLMP_009", "VLMP_009"},
      {"/Maps/x/y.lua", ""}, {"", ""}, {"/maps//maps/x/y.lua", "x"}, {"/maps/", ""}};
  for (const auto& [scenario, map] : cases) EXPECT_EQ(lan_map_of_scenario(scenario), map) << scenario;
}

// Makes a shortened record for the merge tests; the host is the same in each, so name and port
// tell the games apart.
Json game(const std::string& address, const std::string& name, bool this_pc) {
  return Json{{"address", address}, {"name", name}, {"host", "Ann"}, {"thisPc", this_pc}};
}

TEST(LanMerge, OneEntryPerGameAndTheNetworkAddressWins) {
  struct Case {
    std::string name;
    std::vector<Json> heard;
    std::vector<std::string> addresses;
  } cases[] = {
      {"loopback then network", {game("127.0.0.1:16010", "a", true), game("192.168.1.5:16010", "a", false)},
       {"192.168.1.5:16010"}},
      {"network then loopback", {game("192.168.1.5:16010", "a", false), game("127.0.0.1:16010", "a", true)},
       {"192.168.1.5:16010"}},
      {"two PCs, same game", {game("192.168.1.5:16010", "a", false), game("192.168.1.6:16010", "a", false)},
       {"192.168.1.5:16010"}},
      {"loopback twice", {game("127.0.0.1:16010", "a", true), game("127.0.0.2:16010", "a", true)},
       {"127.0.0.1:16010"}},
      {"other port", {game("192.168.1.5:16010", "a", false), game("192.168.1.5:16011", "a", false)},
       {"192.168.1.5:16010", "192.168.1.5:16011"}},
      {"place kept", {game("127.0.0.1:1", "a", true), game("10.0.0.2:2", "b", false), game("10.0.0.3:1", "a", false)},
       {"10.0.0.3:1", "10.0.0.2:2"}},
  };
  for (auto& c : cases) {
    std::vector<Json> games;
    // Order of hearing matters, so the records go in one by one as listed.
    for (const Json& record : c.heard) lan_merge(games, record);
    std::vector<std::string> addresses;
    for (const Json& g : games) addresses.push_back(g["address"]);
    EXPECT_EQ(addresses, c.addresses) << c.name;
  }
}

TEST(LanMerge, KeepsTheFirst256GamesButStillMergesIntoThem) {
  std::vector<Json> games;
  // Each port makes a separate game, so the last 44 of the 300 find the list full and are dropped.
  for (int i = 0; i < 300; ++i) lan_merge(games, game("127.0.0.1:" + std::to_string(i), "g", true));
  ASSERT_EQ(games.size(), kLanGamesCap);
  // Port 5 matches the entry at index 5, so the full list still swaps its loopback address for the
  // network one.
  lan_merge(games, game("10.0.0.9:5", "g", false));
  EXPECT_EQ(games[5]["address"], "10.0.0.9:5");
  EXPECT_EQ(games.size(), kLanGamesCap);
}

using testing::ScopedEnv;

TEST(LanScan, AsksTwiceOnTheNetworkAndOnceOnTheLoopbackFromOneSocket) {
  // Every query gets one good answer and one datagram too short for a header, which must not
  // disturb the scan.
  fakes::FakeLanGame fake([](const fakes::FakeLanGame::Query&) {
    return std::vector<std::string>{lan_answer(2, 16010, fakes::lan_description("Evening", "Ann", 2, "/maps/m/s.lua")),
                                    "\x6F junk"};
  });
  ScopedEnv port("TARN_LAN_PORT", std::to_string(fake.port()));
  // With the broadcast address pointed at the loopback, the network queries and the loopback query
  // all reach the same fake.
  ScopedEnv broadcast("TARN_LAN_BROADCAST", "127.0.0.1");
  auto start = std::chrono::steady_clock::now();
  auto games = lan_scan_body(std::chrono::milliseconds(1200));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(games.ok()) << games.error();
  // The scan listens for its whole window, even though answers arrive at once.
  EXPECT_GE(took, std::chrono::milliseconds(1200));
  EXPECT_LT(took, std::chrono::milliseconds(1200 + 150 + 1000));  // one read time-out, and room for a busy machine

  auto queries = fake.queries();
  // Two network queries plus one loopback query; the indexing below depends on this count.
  ASSERT_EQ(queries.size(), 3u);
  for (const auto& q : queries) {
    EXPECT_EQ(q.bytes, std::string("\x6E\x03\x00", 3));
    EXPECT_EQ(q.sender_port, queries[0].sender_port);  // one socket per scan
  }
  EXPECT_GE(queries[2].at - start, std::chrono::milliseconds(600));  // the second network query
  // Three identical answers merge into one game.
  ASSERT_EQ(games->size(), 1u);
  EXPECT_EQ((*games)[0]["address"], "127.0.0.1:16010");
  EXPECT_EQ((*games)[0]["map"], "m");
}

TEST(Seams, MalformedValuesLeaveTheRealDestinations) {
  // Zero, a number above 65535, trailing letters and empty text all fall back to 15000.
  std::pair<const char*, uint16_t> ports[] = {{"15001", 15001}, {"0", 15000}, {"70000", 15000}, {"12a", 15000}, {"", 15000}};
  for (const auto& [text, port] : ports) {
    ScopedEnv env("TARN_LAN_PORT", text);
    EXPECT_EQ(lan_query_port(), port) << text;
  }
  // The variable is gone after the loop, so the default is back.
  EXPECT_EQ(lan_query_port(), 15000);
  std::pair<const char*, Ipv4> broadcasts[] = {{"127.0.0.1", {127, 0, 0, 1}}, {"1.2.3", {255, 255, 255, 255}},
                                               {"1.2.3.256", {255, 255, 255, 255}}};
  for (const auto& [text, address] : broadcasts) {
    ScopedEnv env("TARN_LAN_BROADCAST", text);
    EXPECT_EQ(lan_broadcast_address(), address) << text;
  }
  {
    // A usable override also permits a router on the loopback, which is otherwise refused.
    ScopedEnv env("TARN_SSDP_ADDRESS", "127.0.0.1:4000");
    EXPECT_EQ(ssdp_destination().port, 4000);
    EXPECT_TRUE(loopback_router_allowed());
  }
  {
    // Without a port the whole override is ignored: the multicast destination stands and the
    // loopback stays closed to routers.
    ScopedEnv env("TARN_SSDP_ADDRESS", "127.0.0.1");
    EXPECT_EQ(ipv4_text(ssdp_destination().address), "239.255.255.250");
    EXPECT_EQ(ssdp_destination().port, 1900);
    EXPECT_FALSE(loopback_router_allowed());
  }
}

// Trimming covers line ends and the no-break space (bytes C2 A0). After that the text must equal a
// known category, including its case, and one stray byte inside the word spoils the match.
TEST(NetworkCategory, OutputIsTrimmedAndMatchedExactly) {
  std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Private\r\n", "Private"}, {"  Public", "Public"}, {"DomainAuthenticated\xC2\xA0", "DomainAuthenticated"},
      {"private", std::nullopt}, {"", std::nullopt}, {"Private Public", std::nullopt}, {"Pri\xFFvate", std::nullopt}};
  for (const auto& [output, category] : cases) EXPECT_EQ(network_category_of_output(output), category) << output;
  EXPECT_EQ(network_category(), std::nullopt);  // this system has no category
}

TEST(LanCommands, ThroughTheCommandRunner) {
  fakes::FakeLanGame fake([](const fakes::FakeLanGame::Query&) {
    return std::vector<std::string>{lan_answer(1, 16010, fakes::lan_description("Evening", "Ann", 4, "VLMP_9"))};
  });
  auto games = testing::run_invoke({"lan_games"}, {{"TARN_LAN_PORT", std::to_string(fake.port())},
                                                   {"TARN_LAN_BROADCAST", "127.0.0.1"}});
  ASSERT_EQ(games.exit_code, 0) << games.err;
  // The whole reply is compared, so an added or renamed field fails too. A scenario without a
  // folder serves as its own map name.
  EXPECT_EQ(Json::parse(games.out),
            (Json{{"ok", true},
                  {"games", {{{"address", "127.0.0.1:16010"}, {"protocol", "TCP"}, {"name", "Evening"}, {"host", "Ann"},
                              {"players", 4}, {"scenario", "VLMP_9"}, {"map", "VLMP_9"}, {"thisPc", true}}}}}));

  auto info = testing::run_invoke({"lan_info"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  Json answer = Json::parse(info.out);
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer["port"], 16010);
  EXPECT_EQ(answer["network"], nullptr);
  // The expected address is looked up on the same machine, so the test holds with or without a
  // network.
  EXPECT_EQ(answer["address"], local_ipv4() ? Json(*local_ipv4()) : Json(nullptr));
}

}  // namespace
}  // namespace tarn::desktop
