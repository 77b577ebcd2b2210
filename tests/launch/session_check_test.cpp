// Session texts: what the page and the resume set-up write must pass; texts
// that would make the game run code must not, even when they slip past the
// word test.
#include <gtest/gtest.h>

#include <string>

#include "launch/session_check.hpp"

namespace tarn {
namespace {

using session_check::is_data_only_lua;
using session_check::passes_word_test;

// The page's session writer: a skirmish with mods (one with its info record),
// options of every value type, an open spot (keys 1 and 3) and an AI.
const char* const kPageSkirmish = R"(-- Written by the Velm 64 launcher. The game configuration a lobby hands the engine.
GameConfig = {
  GameMods = {
    { uid = 'a1b2c3' },
    { author = 'O\'Brien', description = 'Faster (much) .. and os.execute-free', exclusive = false, name = 'Big Mod', requires = { 'x', 'y', }, tags = { speed = 2, ['two words'] = true, }, uid = 'big-mod', version = 3 },
  },
  GameOptions = {
    AllowObservers = true,
    CheatsEnabled = 'false',
    FogOfWar = 'explored',
    RestrictedCategories = { 'T4', 'NUKET3ML', },
    ScenarioFile = '/maps/VLMP_009/VLMP_009_scenario.lua',
    Share = 0.5,
    TeamSpawn = 'fixed',
    Timeouts = '-1',
    UnitCap = 1500,
    Unknown = 'undefined',
    Nothing = 'null',
  },
  Observers = {
  },
  PlayerOptions = {
    [1] = { AIPersonality = '', ArmyColor = 5, Civilian = false, Faction = 2, Human = true, OwnerID = '1', PlayerColor = 5, PlayerName = 'C:\\Users\\me', Ready = true, StartSpot = 1, Team = 2 },
    [3] = { AIPersonality = 'kestrune', ArmyColor = 1, Civilian = false, Faction = 4, Human = false, OwnerID = '', PlayerColor = 1, PlayerName = 'Kestrune AI: Intermediate', Ready = true, StartSpot = 3, Team = 3 },
  },
}
)";

// A spectated skirmish: empty mods, one observer record, empty list value.
const char* const kPageSpectated = R"(-- Written by the Velm 64 launcher. The game configuration a lobby hands the engine.
GameConfig = {
  GameMods = {
  },
  GameOptions = {
    AllowObservers = true,
    Empty = { },
    ScenarioFile = '/maps/Arena/Arena_scenario.lua',
  },
  Observers = {
    [1] = { Human = true, OwnerID = '1', PlayerName = 'Me', Ready = true },
  },
  PlayerOptions = {
    [1] = { AIPersonality = 'easy', ArmyColor = 2, Civilian = false, Faction = 1, Human = false, OwnerID = '', PlayerColor = 2, PlayerName = 'Easy AI', Ready = true, StartSpot = 1, Team = 2 },
    [2] = { AIPersonality = 'hard', ArmyColor = 3, Civilian = false, Faction = 3, Human = false, OwnerID = '', PlayerColor = 3, PlayerName = 'Hard AI', Ready = true, StartSpot = 2, Team = 3 },
  },
}
)";

// The resume set-up of a saved online game.
const char* const kResume = R"(-- Written by the Velm 64 launcher: a saved online game resumed.
GameConfig = {
  GameMods = {
    { uid = 'a1b2c3' },
  },
  GameOptions = {
    ScenarioFile = '/maps/Arena/Arena_scenario.lua',
    Big = 1e+20,
    Cheats = false,
    Half = 0.5,
    Negative = -3,
    Nothing = '',
    UnitCap = 1000,
    Victory = 'demoralization',
  },
  Observers = {
  },
  PlayerOptions = {
    [1] = { AIPersonality = '', ArmyColor = 3, Civilian = false, Faction = 0, Human = true, OwnerID = '42', PlayerColor = 3, PlayerName = 'O\'Neil\\x', Ready = true, StartSpot = 1, Team = 2 },
    [2] = { AIPersonality = '', ArmyColor = 1, Civilian = false, Faction = 2, Human = true, OwnerID = '7', PlayerColor = 1, PlayerName = 'Player', Ready = true, StartSpot = 2, Team = 1 },
  },
  TARNResume = { File = 'D:\\Saves\\Battle..x.vldmsavegame', Seats = {
    ['17'] = '42',
    ['7'] = '7',
  } },
}
)";

const char* const kResumeNoSlots = "-- Written by the Velm 64 launcher: a saved online game resumed.\n"
                                   "GameConfig = {\n  GameMods = {\n  },\n  GameOptions = {\n"
                                   "    ScenarioFile = '/maps//_scenario.lua',\n  },\n  Observers = {\n  },\n"
                                   "  PlayerOptions = {\n  },\n  TARNResume = { File = '', Seats = {\n  } },\n}\n";

std::string with_crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(SessionCheck, AcceptsWhatTheSessionWritersProduce) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"page skirmish", kPageSkirmish},
      {"page spectated", kPageSpectated},
      {"resume", kResume},
      {"resume without slots", kResumeNoSlots},
      {"windows line ends", with_crlf(kPageSkirmish)},
      {"byte-order marks", std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + kResume},
      {"no final line end", "GameConfig = { a = 1 }"},
      {"numbers of every form", "GameConfig = { 0x1F, 1e10, .5, 3., -0.25, 2E-3, [-1] = 'neg', [true] = 1 }"},
      {"semicolons and a second table", "GameConfig = { a = 1; b = 2; }; Extra = { }"},
      {"double-quoted strings", "GameConfig = { a = \"it's\", [\"k\"] = \"\\\"q\\\"\" }"},
      {"escaped line break", "GameConfig = { a = 'one\\\ntwo' }"},
      {"comment after code", "GameConfig = { a = 1 } -- done\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(passes_word_test(c.text)) << c.name;
    EXPECT_TRUE(is_data_only_lua(c.text)) << c.name;
    EXPECT_TRUE(check_plain_session(c.text)) << c.name;
  }
}

// Each of these passes the word test. Most would make the game run code; the
// rest read differently in different Lua versions, or are not data.
TEST(SessionCheck, RefusesWhatPassesOnlyTheWordTest) {
  using namespace std::string_literals;
  const std::string cases[] = {
      // A call without parentheses, the words hidden by decimal escapes.
      R"(GameConfig = { x = _G["\111\115"].execute"cmd" })",
      // load compiles a string; a string argument calls the result.
      R"(GameConfig = { x = load"\111\115\46\101\120\101\99""" })",
      "GameConfig = { x = print\"hi\" }",
      "GameConfig = { x = print{} }",
      "GameConfig = {}\nx = _G[\"\\111\\115\"].execute\"calc\"",
      // A lone CR ends a comment in Lua 5.1 but not in 5.0.
      "-- note\r_G[\"\\111\\115\"].execute\"calc\"\nGameConfig = {}",
      "GameConfig = {} -- note\r_G.print\"x\"\n",
      // A long comment in 5.1 is a line comment in 5.0.
      "GameConfig = {}\n--[==[\n_G[\"\\111\\115\"].execute\"calc\"\n]==]\n",
      "GameConfig = {}\n--[[\n_G.print\"x\"\n]]\n",
      "GameConfig = { a = [[long]] }",
      "GameConfig = { a = _G }",
      "GameConfig = { a = b }",
      "GameConfig = {} Other = _G",
      "GameConfig = { a = 1 + 2 }",
      "GameConfig = { a = -'x' }",
      "GameConfig = { a = #'x' }",
      "GameConfig = { a = 'x' 'y' }",
      "GameConfig = { a = {} } GameConfig.a.b = 1",
      "GameConfig = { a = 1 }\nreturn",
      "GameConfig = { [nil] = 1 }",
      "GameConfig = { a = 1 } ;;",
      "GameConfig = { a = 1 == 1 }",
      "GameConfig = { a = 'unclosed }",
      "GameConfig = { a = 'two\nlines' }",
      "GameConfig = { a = 'cr\\\r\n' }",
      "GameConfig = { a = 1 }\0x = _G.print\"x\""s,
      "GameConfig = { a = 3x }",
      "GameConfig = { a = 0x }",
      "GameConfig = { a = 1e }",
      "GameConfig = { a = 1.2.3 }",
      "GameConfig = { a = 1, b = 2",
      "GameConfig = { a = 1 }, Other = {}",
      "GameConfig = { a = 1 } local x = {}",
      "GameConfig = { a = 1 } #!",
  };
  for (const auto& text : cases) {
    EXPECT_TRUE(passes_word_test(text)) << text;
    EXPECT_FALSE(is_data_only_lua(text)) << text;
    EXPECT_FALSE(check_plain_session(text)) << text;
  }
}

TEST(SessionCheck, LuasOwnGlobalsCannotBeReplaced) {
  for (const char* name : {"string", "table", "_G", "ipairs", "math", "coroutine", "utf8", "package", "_VERSION",
                           "pairs", "tostring", "next", "rawset", "unpack", "assert"}) {
    std::string text = std::string("GameConfig = { a = 1 }\n") + name + " = {}\n";
    EXPECT_TRUE(passes_word_test(text)) << text;
    EXPECT_FALSE(is_data_only_lua(text)) << text;
    EXPECT_FALSE(check_plain_session(text)) << text;
  }
  // The same words as keys inside the table are only data, and other names stay free.
  EXPECT_TRUE(check_plain_session("GameConfig = { string = 'x', table = { _G = 1 }, ipairs = {} }\nOther = {}\n"));
  EXPECT_TRUE(check_plain_session("GameConfig = {}\nStrings = {}\nstring_ = {}\n"));
}

TEST(SessionCheck, WordTestStaysInFront) {
  struct Case {
    std::string text;
  } cases[] = {
      {"GameConfig = { a = os }"},
      {"GameConfig = { a = \"x..y\" }"},                // two dots in a double-quoted string
      {"GameConfig = { a = 1 } b = 'x' .. 'y'"},
      {"GameConfig = { a = f() }"},
      {"GameConfig = { a = \"(\" }"},
      {"gameConfig = { }"},
      {"GameConfig={ }"},
      {"x = 1\nGameConfig = { }"},
      {"-- only a comment\n"},
      {""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(passes_word_test(c.text)) << c.text;
    EXPECT_FALSE(check_plain_session(c.text)) << c.text;
  }
  // A key named position is a plain word; a bare word os is not.
  EXPECT_TRUE(check_plain_session("GameConfig = { position = 1 }"));
  EXPECT_TRUE(check_plain_session("GameConfig = { a = 'two..dots' }"));
}

TEST(SessionCheck, SizeLimitCountsAfterByteOrderMarks) {
  const std::string head = "GameConfig = { a = '";
  const std::string tail = "' }";
  auto of_size = [&](size_t bytes) { return head + std::string(bytes - head.size() - tail.size(), 'x') + tail; };
  EXPECT_TRUE(check_plain_session(of_size(199'999)));
  EXPECT_FALSE(check_plain_session(of_size(200'000)));
  EXPECT_TRUE(check_plain_session("\xEF\xBB\xBF" + of_size(199'999)));
}

TEST(SessionCheck, DeepNestingIsRefused) {
  auto nested = [](int depth) {
    return "GameConfig = " + std::string(static_cast<size_t>(depth), '{') + std::string(static_cast<size_t>(depth), '}');
  };
  EXPECT_TRUE(check_plain_session(nested(100)));
  EXPECT_FALSE(check_plain_session(nested(101)));
  EXPECT_FALSE(check_plain_session(nested(100'000)));
}

TEST(SessionCheck, PlainNamesAreTheKeysBothReadingsTake) {
  for (const char* word : {"Victory", "_x", "Share_Units", "a1", "Os", "ends"}) {
    EXPECT_TRUE(session_check::is_plain_name(word)) << word;
    EXPECT_TRUE(check_plain_session(std::string("GameConfig = { ") + word + " = 1 }")) << word;
  }
  for (const char* word : {"", "1st", "end", "nil", "true", "goto", "os", "require", "Share-Units", "a.b", "\xC3\xA9"}) {
    EXPECT_FALSE(session_check::is_plain_name(word)) << word;
  }
}

}  // namespace
}  // namespace tarn
