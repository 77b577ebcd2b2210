// The record kept beside a saved online game, and the set-up of its resumption.
#include "lobby/saved_game.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "launch/session_check.hpp"
#include "platform/clock.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using testing::TempDir;
using namespace std::string_literals;

// Whole seconds, rounded down, so a record stamped straight after a call can carry the same
// number; the checks on the stamp therefore include both ends.
int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
}

// The record without its clock stamp, after checking the stamp is now.
Json without_stamp(Json record, int64_t before) {
  // RECORD is a copy, so removing the stamp leaves the caller's record as it was. What remains is
  // the same on every run and can be compared as exact text.
  EXPECT_GE(record["saved"].get<int64_t>(), before);
  EXPECT_LE(record["saved"].get<int64_t>(), unix_seconds());
  record.erase("saved");
  return record;
}

// Seven slots of which four become seats: three players and an AI. Open and closed slots and one
// without a kind are left out. The members include an id given as text and a name given as a
// number.
const Json kBattle = Json::parse(R"({
  "id": 5, "name": "Ann's lobby", "game": "g7",
  "members": [{"id": 1, "name": "Ann"}, {"id": 2, "name": "Bob"}, {"id": 3, "name": "Cid"},
              {"id": "4", "name": "Text id"}, {"id": 5, "name": 5}],
  "setup": {
    "map": "SCMP_009",
    "mods": [{"uid": "m-1", "name": "Mod"}],
    "options": {"Victory": "demoralization"},
    "slots": [
      {"kind": "player", "user": 1, "spot": 1, "faction": 2, "team": 0, "color": 3},
      {"kind": "player", "user": 2, "spot": 2, "faction": 1, "team": 1, "color": 4},
      {"kind": "player", "user": 3, "spot": 3, "faction": 0, "team": 1, "color": 5},
      {"kind": "ai", "ai": "rush", "spot": 4, "team": 0},
      {"kind": "open", "spot": 5},
      {"kind": "closed", "spot": 6},
      {"spot": 7}
    ]
  }
})");

// A player who left for good becomes an AI seat that keeps spot, faction, team and color and names
// the former player under "was". The AI slot gives no faction or color, and the record writes null
// for them instead of dropping the keys.
TEST(SavedGameRecord, SeatsOfPlayersWhoStayedLeftAndCameBack) {
  const int64_t before = unix_seconds();
  // Bob left and did not come back; Cid left and came back (no longer in the set).
  const Json record = build_saved_game_record(kBattle, {{"id", 1}, {"name", "Ann"}}, "Battle at dawn", "1.5.3599", {2});
  EXPECT_EQ(dump_pretty(without_stamp(record, before)), R"({
  "build": "1.5.3599",
  "format": 1,
  "game": "g7",
  "lobby": "Ann's lobby",
  "map": "SCMP_009",
  "mods": [
    {
      "name": "Mod",
      "uid": "m-1"
    }
  ],
  "name": "Battle at dawn",
  "options": {
    "Victory": "demoralization"
  },
  "saved_by": "Ann",
  "seats": [
    {
      "color": 3,
      "faction": 2,
      "kind": "player",
      "name": "Ann",
      "spot": 1,
      "team": 0,
      "user": 1
    },
    {
      "ai": "kestrune",
      "color": 4,
      "faction": 1,
      "kind": "ai",
      "spot": 2,
      "team": 1,
      "was": "Bob"
    },
    {
      "color": 5,
      "faction": 0,
      "kind": "player",
      "name": "Cid",
      "spot": 3,
      "team": 1,
      "user": 3
    },
    {
      "ai": "rush",
      "color": null,
      "faction": null,
      "kind": "ai",
      "spot": 4,
      "team": 0
    }
  ]
})");
}

// A seat stays a player's only if the slot has an integer user who has not left; otherwise an AI
// takes it. The owner is "seat_of" where given, else the user: user 7 with seat_of 3 is saved as
// 3, "Cid". A non-empty "seat_name" wins over the member list. A name that can't be found becomes
// "Player" for a player and null under "was".
TEST(SavedGameRecord, OwnerAndNameOfOnePlayerSlot) {
  struct Case {
    const char* slot;
    const char* seat;  // the members besides spot, faction, team and color
  };
  const Json members = Json::parse(R"([{"id": 3, "name": "Cid"}, {"id": 7, "name": "Bob"}])");
  // Member 9 left the battle and did not come back.
  for (const Case& c : {
           Case{R"({"kind": "player", "user": 7, "seat_name": "Alice"})",
                R"({"kind": "player", "user": 7, "name": "Alice"})"},
           Case{R"({"kind": "player", "user": 7, "seat_name": ""})", R"({"kind": "player", "user": 7, "name": "Bob"})"},
           Case{R"({"kind": "player", "user": 8})", R"({"kind": "player", "user": 8, "name": "Player"})"},
           Case{R"({"kind": "player", "user": 7, "seat_of": 3})", R"({"kind": "player", "user": 3, "name": "Cid"})"},
           Case{R"({"kind": "player", "user": 7.5, "seat_name": "Dee", "seat_of": 3})",
                R"({"kind": "ai", "ai": "kestrune", "was": "Dee"})"},
           Case{R"({"kind": "player", "seat_of": 3})", R"({"kind": "ai", "ai": "kestrune", "was": "Cid"})"},
           Case{R"({"kind": "player", "user": "7"})", R"({"kind": "ai", "ai": "kestrune", "was": null})"},
           Case{R"({"kind": "player", "user": 9, "seat_of": 3})", R"({"kind": "ai", "ai": "kestrune", "was": "Cid"})"},
           Case{R"({"kind": "ai"})", R"({"kind": "ai", "ai": null})"},
       }) {
    const Json lobby = {{"members", members}, {"setup", {{"slots", Json::array({Json::parse(c.slot)})}}}};
    // The empty Json stands where the saving player would be, which is why "saved_by" must come
    // out null.
    const Json record = build_saved_game_record(lobby, Json(), "", "", {9});
    Json expected = Json::parse(c.seat);
    // None of the slots in the table sets these four, so each has to be present and null in the
    // seat.
    for (const char* key : {"spot", "faction", "team", "color"}) expected[key] = nullptr;
    ASSERT_EQ(record["seats"].size(), 1u) << c.slot;
    EXPECT_EQ(record["seats"][0], expected) << c.slot;
    EXPECT_EQ(record["saved_by"], nullptr);
  }
}

// No setup, a setup that is a number, no lobby at all and a list in its place give the same
// result. Seats are then an empty list rather than null, so a reader can loop over them without a
// check.
TEST(SavedGameRecord, ALobbyWithoutSetUpHasNullValuesAndNoSeats) {
  for (const Json& lobby : {Json::parse(R"({"name": "L", "members": []})"), Json::parse(R"({"setup": 3})"),
                            Json(nullptr), Json::array()}) {
    const Json record = build_saved_game_record(lobby, {{"name", "Ann"}}, "n", "", {});
    EXPECT_EQ(record["map"], nullptr);
    EXPECT_EQ(record["options"], nullptr);
    EXPECT_EQ(record["mods"], nullptr);
    EXPECT_EQ(record["game"], nullptr);
    EXPECT_EQ(record["seats"], Json::array());
    EXPECT_EQ(record["format"], 1);
  }
}

TEST(SavedGameRecord, IsKeptBesideTheSaveNamedAfterItsPathAsSent) {
  TempDir dir;
  // The ending is recognised in capitals as well, and the record's file name keeps the path
  // exactly as it was given.
  const std::string saved = (dir / "Battle.VLDMSAVEGAME").string();
  const int64_t before = unix_seconds();
  const auto line = write_saved_game_record(saved, "Battle", kBattle, {{"name", "Ann"}}, "b1", {});
  EXPECT_EQ(line, "The game was saved: Battle (resume it from the launcher)");
  const auto text = read_file_whole(saved + ".tarn.json", read_cap::kConfig);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->ends_with("\n"));
  const Json written = Json::parse(*text);
  // Printing the parsed file again gives the same bytes, so what is on disk is the pretty form and
  // nothing else.
  EXPECT_EQ(dump_pretty(written), *text);
  EXPECT_EQ(without_stamp(written, before)["seats"].size(), 4u);

  // The ending must come last in the name: with ".bak" after it the path is no save, so there is
  // no line to show and no record on disk.
  EXPECT_EQ(write_saved_game_record((dir / "Battle.vldmsavegame.bak").string(), "B", kBattle, {}, "", {}),
            std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "Battle.vldmsavegame.bak.tarn.json"));

  // The folder "no" doesn't exist, so the record can't be written. The returned line still tells
  // the player that the game itself was saved; the reason after the colon depends on the system,
  // so only the beginning is compared.
  const auto failed = write_saved_game_record((dir / "no" / "x.vldmsavegame").string(), "X", kBattle, {}, "", {});
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("The game was saved, but who sat where couldn't be kept beside it: ")) << *failed;
}

// 18446744073709551615 is 2^64 - 1 and doesn't fit a signed 64-bit id, so it is skipped rather
// than wrapped round to -1. Negative ids are kept. Entries that are no objects, and a value that
// is no list, are passed over without an error.
TEST(MemberNamesById, TakesIntegerIdsWithTextNamesLaterOnesWinning) {
  const auto names = member_names_by_id(Json::parse(R"([
    {"id": 1, "name": "Ann"}, {"id": 1, "name": "Ann 2"}, {"id": 2.5, "name": "Half"},
    {"id": "3", "name": "Text"}, {"id": 4, "name": null}, {"id": -5, "name": "Minus"},
    {"id": 18446744073709551615, "name": "Too big"}, 7, {"name": "No id"}
  ])"));
  EXPECT_EQ(names, (std::map<int64_t, std::string>{{1, "Ann 2"}, {-5, "Minus"}}));
  EXPECT_TRUE(member_names_by_id(Json::object()).empty());
}

TEST(LuaQuote, EscapesAndKeepsOneLine) {
  struct Case {
    std::string text, quoted;
  };
  // Each control character becomes one space, so "\r\n" turns into two. Double quotes and the
  // bytes of "Ü" stay as they are, since the Lua string is closed only by a single quote. The
  // length 5 keeps the zero byte inside the text.
  for (const Case& c : {Case{"O'Neil\\x", "'O\\'Neil\\\\x'"}, Case{"a\nb\r\nc", "'a b  c'"},
                        Case{std::string("n\0l\x01\x7f", 5), "'n l  '"}, Case{"", "''"},
                        Case{"Ümlaut \"q\"", "'Ümlaut \"q\"'"}}) {
    EXPECT_EQ(lua_quote(c.text), c.quoted) << c.text;
  }
}

// A slot becomes a player only with kind "player", an integer user and a whole spot that isn't
// negative; 1.5 and -1 drop out. Options whose names aren't plain identifiers ("Share-Units",
// "1st") or are the Lua word "end" are left out, as is "os". The lobby's own ScenarioFile gives
// way to the path built from the map. Null, lists and tables become ''.
TEST(ResumeSetup, ExactLinesFromTheLobbyRecord) {
  const Json lobby = Json::parse(R"({
    "members": [{"id": 1, "name": "O'Neil\\x"}, {"id": 6, "name": "Six"}],
    "setup": {
      "map": "SCMP_009",
      "mods": [{"uid": "m-1"}, {"name": "no uid"}, {"uid": 5}, {"uid": "line\nbreak"}],
      "options": {"Victory": "demoralization", "Share-Units": "all", "ScenarioFile": "/evil", "Timeouts": 3,
                  "Fog": true, "Nothing": null, "List": [1], "Table": {"a": 1}, "end": "x", "1st": "y",
                  "os": "z", "Ratio": 0.5, "Neg": -2, "Line": "a\nb"},
      "slots": [
        {"kind": "player", "user": 1, "spot": 1, "faction": 2, "team": 0, "color": 3},
        {"kind": "player", "user": 42, "seat_of": 17, "spot": 2, "team": -1, "color": 2.5},
        {"kind": "ai", "ai": "rush", "spot": 3, "user": 5},
        {"kind": "player", "user": 6, "spot": 1.5},
        {"kind": "player", "user": 6, "spot": -1},
        {"kind": "player", "spot": 4},
        {"kind": "open", "spot": 5, "user": 6}
      ]
    }
  })");
  // Seats leads from the owner in the save to the one who plays now: '17' = '42' lets user 42 take
  // over the seat of 17. User 42 is no member, hence the name "Player"; the color 2.5 isn't whole
  // and falls back to 1, and the missing faction to 0.
  const std::string text = write_resume_setup(lobby, "C:\\Saves\\Battle.vldmsavegame");
  EXPECT_EQ(text, R"(-- Written by the Velm 64 launcher: a saved online game resumed.
GameConfig = {
  GameMods = {
    { uid = 'm-1' },
    { uid = 'line break' },
  },
  GameOptions = {
    ScenarioFile = '/maps/SCMP_009/SCMP_009_scenario.lua',
    Fog = true,
    Line = 'a b',
    List = '',
    Neg = -2,
    Nothing = '',
    Ratio = 0.5,
    Table = '',
    Timeouts = 3,
    Victory = 'demoralization',
  },
  Observers = {
  },
  PlayerOptions = {
    [1] = { AIPersonality = '', ArmyColor = 3, Civilian = false, Faction = 2, Human = true, OwnerID = '1', PlayerColor = 3, PlayerName = 'O\'Neil\\x', Ready = true, StartSpot = 1, Team = 1 },
    [2] = { AIPersonality = '', ArmyColor = 1, Civilian = false, Faction = 0, Human = true, OwnerID = '42', PlayerColor = 1, PlayerName = 'Player', Ready = true, StartSpot = 2, Team = 1 },
  },
  TARNResume = { File = 'C:\\Saves\\Battle.vldmsavegame', Seats = {
    ['1'] = '1',
    ['17'] = '42',
  } },
}
)");
  // The exact text above must also pass the check for a plain session, so the writer and that
  // check have to be changed together.
  EXPECT_TRUE(check_plain_session(text));
}

TEST(ResumeSetup, WithoutSlotsOrSetUpTheTextIsStillComplete) {
  // A map that isn't text counts as an empty name, which gives '/maps//_scenario.lua'. The tables
  // are written even when empty, so the text keeps its shape.
  for (const Json& lobby : {Json::parse(R"({"setup": {"map": 7, "options": {}}})"), Json(nullptr)}) {
    const std::string text = write_resume_setup(lobby, "");
    EXPECT_EQ(text, R"(-- Written by the Velm 64 launcher: a saved online game resumed.
GameConfig = {
  GameMods = {
  },
  GameOptions = {
    ScenarioFile = '/maps//_scenario.lua',
  },
  Observers = {
  },
  PlayerOptions = {
  },
  TARNResume = { File = '', Seats = {
  } },
}
)");
    EXPECT_TRUE(check_plain_session(text));
  }
}

TEST(ResumeSetup, HostileTextsStayInsideTheirStrings) {
  // Quotes, a closing brace, line ends and a zero byte try to end the Lua string early; the "s"
  // suffix keeps the zero byte and what follows it in the name.
  const Json lobby = {
      {"members", Json::array({{{"id", 1}, {"name", "x' } os.exit() --\0\r\n\x1b"s}}})},
      {"setup",
       {{"map", "m'..require"},
        {"options", {{"dofile", "x"}, {"function", 1}, {"A", "'); os.execute('x"}, {"B", "\\"}}},
        {"slots", Json::array({{{"kind", "player"}, {"user", 1}, {"spot", 0}}})}}}};
  const std::string text = write_resume_setup(lobby, "a'b\\c\nd");
  EXPECT_TRUE(check_plain_session(text)) << text;
  // These two are option names, which would stand outside any quotes, so the whole option is
  // dropped. The value of "A" also looks like code but may stay, because it is quoted.
  EXPECT_EQ(text.find("dofile"), std::string::npos);
  EXPECT_EQ(text.find("function"), std::string::npos);
}

}  // namespace
}  // namespace tarn
