// The result list from the game's GameResult messages, and its request.
#include "lobby/game_result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace tarn {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;

TEST(GameResultLines, KeepsTheFirstValidReportOfEachArmy) {
  struct Message {
    std::string army, result, name;
  };
  // Fed in order; the expected list after all of them follows.
  const std::vector<Message> messages = {
      {"+2", "Victory 12", "Ann"},     // upper case and a score after the word
      {"2", "defeat", "Ann again"},    // army 2 already reported
      {"0", "victory", "Zero"},        // below 1
      {"abc", "victory", "Letters"},   // not a number
      {"1.5", "draw", "Fraction"},     // not a whole number
      {"-3", "defeat", "Negative"},
      {"99999999999999999999", "defeat", "Too big"},
      {"3", "score 40", "Scorer"},     // first word is not a result
      {"3", "", "Empty"},
      {" 3 ", "  DRAW", "Bob's \"name\""},
      {"4", "victorious", "Close"},
      {"1", "defeat\tfor good", ""},
  };
  // The one list is passed to every call, as the check for an army already reported needs the
  // earlier entries. The seq numbers count kept entries, so army 1, last of the twelve, gets 3.
  GameResults results;
  for (const Message& m : messages) game_result_lines(results, m.army, m.result, m.name);
  const Json expected = Json::parse(R"([
    {"army": 2, "result": "victory", "seq": 1, "name": "Ann"},
    {"army": 3, "result": "draw", "seq": 2, "name": "Bob's \"name\""},
    {"army": 1, "result": "defeat", "seq": 3, "name": ""}
  ])");
  EXPECT_EQ(Json(results), expected);
}

TEST(ParseSignedDecimal, SignsSpacesAndRange) {
  // Spaces around the number and a leading plus are accepted, but a space inside is not. The range
  // is exactly that of int64: -2^63 is read, while 2^63 gives no value instead of wrapping or
  // being clamped.
  EXPECT_EQ(parse_signed_decimal(" +12\t"), 12);
  EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_signed_decimal("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_signed_decimal("+"), std::nullopt);
  EXPECT_EQ(parse_signed_decimal("1 2"), std::nullopt);
  EXPECT_EQ(parse_signed_decimal("0x10"), std::nullopt);
}

TEST(GameResultPost, PostsResultsAndBeatsAndPassesTheServersRefusal) {
  FakeServer server;
  // The pattern takes one path segment as the game id, so a single route serves both posts and the
  // id chooses between the refusal and the rating.
  server.on_match("POST", "/api/v1/games/([^/]+)/result",
                  [](const FakeRequest& request) {
                    if (request.captures.at(0) == "g2") {
                      return FakeResponse::error(409, "That game has its result already.");
                    }
                    return FakeResponse::json({{"rating", 1510}});
                  });
  const ApiAgent agent = api_agent(server.url(), "").value();
  GameResults results;
  game_result_lines(results, "1", "victory", "Ann");

  const Result<Json> answer = game_result_post(agent, "tok-ann", "g 7", results, 0).result;
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["rating"], 1510);
  const FakeRequest request = server.requests().at(0);
  // The space in "g 7" must travel as %20, or the request line would be broken at it.
  EXPECT_EQ(request.path, "/api/v1/games/g%207/result");
  EXPECT_EQ(request.bearer(), "tok-ann");
  // The body is compared as text, so the key order matters too: the keys come out sorted by name,
  // not in the order they were set.
  EXPECT_EQ(request.body, R"({"beats":0,"results":[{"army":1,"name":"Ann","result":"victory","seq":1}]})");

  // The same results go to the refused game. The error has to be the server's own sentence,
  // without a status code or other words around it.
  const Result<Json> refused = game_result_post(agent, "tok-ann", "g2", results, 600).result;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That game has its result already.");
}

}  // namespace
}  // namespace tarn
