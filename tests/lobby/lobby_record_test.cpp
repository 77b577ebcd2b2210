// The readers of the server's lobby record and event stream: strict integers,
// whole-text kinds, and a missing value that matches nothing.
#include <gtest/gtest.h>

#include "lobby/lobby_record.hpp"

namespace tarn {
namespace {

// Ids and sequence numbers share one table because both readers keep the same rule: a value is
// taken only as a whole number from 0 to the top of uint64_t, and anything else gives nullopt.
TEST(LobbyRecord, IdsAndPositionsAreNonNegativeIntegers) {
  struct Case {
    Json value;
    std::optional<uint64_t> id;
  };
  // 18446744073709551615 is the largest uint64_t, so a reader that went through a signed type
  // would lose it.
  const Case cases[] = {
      {7, 7},
      {Json(18446744073709551615ull), 18446744073709551615ull},
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {"7", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lobby_record_id(Json{{"id", c.value}}), c.id) << c.value;
    EXPECT_EQ(lobby_record_seq(Json{{"seq", c.value}}), c.id) << c.value;
  }
  // A missing key and a record that is no object at all read the same way: nullopt, with nothing
  // thrown.
  EXPECT_EQ(lobby_record_id(Json::object()), std::nullopt);
  EXPECT_EQ(lobby_record_id(Json::array()), std::nullopt);
}

TEST(LobbyRecord, MembershipBySignedId) {
  Json lobby = {{"members", {{{"id", 5}}, {{"id", "6"}}, {{"name", "no id"}}, {{"id", -2}}}}};
  EXPECT_TRUE(lobby_record_lists(lobby, 5));
  // Account ids are signed, so -2 is found here, though lobby_record_id refuses negatives.
  EXPECT_TRUE(lobby_record_lists(lobby, -2));
  EXPECT_FALSE(lobby_record_lists(lobby, 6));  // a text id matches nobody
  EXPECT_FALSE(lobby_record_lists(Json{{"members", Json::object()}}, 5));
  EXPECT_FALSE(lobby_record_lists(Json{{"members", Json::array()}}, 5));
  EXPECT_FALSE(lobby_record_lists("lobby", 5));
  // 9223372036854775808 is 2^63, one more than int64_t holds; converted blindly it would wrap to a
  // negative id.
  EXPECT_EQ(account_id_of(Json{{"id", Json(9223372036854775808ull)}}), std::nullopt);  // beyond 64-bit signed
}

TEST(LobbyEvents, EachFieldAsRead) {
  LobbyEvent full = read_lobby_event(
      Json{{"seq", 4}, {"kind", "chat"}, {"user", {{"id", 3}, {"name", "Brisk"}}}, {"text", "gl hf"}});
  EXPECT_EQ(full.seq, 4u);
  EXPECT_EQ(full.kind, LobbyEventKind::Chat);
  EXPECT_EQ(full.user_id, 3);
  EXPECT_EQ(full.user_name, "Brisk");
  EXPECT_EQ(full.text, "gl hf");

  // Each field is wrong in its own way, and one bad field doesn't spoil the reading of the rest.
  // The user id 1.0 is refused although its value is whole, because it is a floating-point number.
  LobbyEvent bare = read_lobby_event(Json{{"seq", -4}, {"kind", "Chat"}, {"user", {{"id", 1.0}}}, {"text", 5}});
  EXPECT_EQ(bare.seq, std::nullopt);
  EXPECT_EQ(bare.kind, LobbyEventKind::Other);  // kinds compare whole, case-sensitive
  EXPECT_EQ(bare.user_id, std::nullopt);
  EXPECT_EQ(bare.user_name, "");
  EXPECT_EQ(bare.text, "");

  EXPECT_EQ(read_lobby_event("chat").kind, LobbyEventKind::Other);
  for (const char* kind : {"joined", "kicked", "left", "chat", "notice", "launch", "closed", "cancelled", "want",
                           "file", "rejoin"}) {
    EXPECT_NE(lobby_event_kind(kind), LobbyEventKind::Other) << kind;
  }
  // "launched" begins with the known kind "launch" and "chat " ends in a space, so a prefix match
  // or a trimming reader would fail here.
  for (Json kind : {Json("chat "), Json("launched"), Json(1), Json(nullptr)}) {
    EXPECT_EQ(lobby_event_kind(kind), LobbyEventKind::Other) << kind;
  }
}

TEST(LobbyEvents, TheAnswerAsAWhole) {
  // The bare 5 is no event, yet it stays in the list as Other, which keeps events and raw_events
  // the same length.
  auto answer = read_lobby_events_answer(
      Json{{"events", {{{"seq", 1}, {"kind", "left"}}, 5}}, {"closed", true}, {"lobby", {{"id", 2}}}});
  ASSERT_EQ(answer.events.size(), 2u);
  EXPECT_EQ(answer.events[1].kind, LobbyEventKind::Other);
  EXPECT_EQ(answer.raw_events.size(), 2u);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.lobby, (Json{{"id", 2}}));

  // Only a real boolean closes the lobby: the text "yes" reads as false, and an "events" that is
  // no array reads as an empty list.
  auto empty = read_lobby_events_answer(Json{{"events", "none"}, {"closed", "yes"}});
  EXPECT_TRUE(empty.events.empty());
  EXPECT_FALSE(empty.closed);
  EXPECT_TRUE(empty.lobby.is_null());
}

TEST(LobbyPaths, AsSent) {
  EXPECT_EQ(lobby_events_path(12, 0), "/api/v1/lobbies/12/events?after=0&wait=20");
  // The largest id must print unsigned, with all its 20 digits; as a signed number it would come
  // out as -1.
  EXPECT_EQ(lobby_path(18446744073709551615ull, "leave"), "/api/v1/lobbies/18446744073709551615/leave");
}

}  // namespace
}  // namespace tarn
