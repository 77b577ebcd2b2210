// Quoted Lua strings as the game reads them, through both catalog readers:
// a map scenario's fields (read as Latin-1, shown on one line) and a mod's
// mod_info.lua (read as UTF-8). A string the reader won't take reads as it
// always did in each.
#include <gtest/gtest.h>

#include <string>

#include "catalog/lua_string.hpp"
#include "catalog/map_scan.hpp"
#include "catalog/mod_info.hpp"
#include "core/utf8.hpp"

namespace tarn {
namespace {

using namespace std::string_literals;

TEST(LuaQuotedString, BothCatalogReadersReadEscapesAsLua) {
  struct Case {
    const char* what;
    std::string literal;  // as written in the file, quotes included
    std::string map;      // the scenario's name field
    std::string mod;      // mod_info's name
  } cases[] = {
      {"escaped apostrophe and backslash", R"('Lake\'s \\ Duel\'')", "Lake's \\ Duel'", "Lake's \\ Duel'"},
      {"escaped double quotes", R"("Say \"hi\"")", "Say \"hi\"", "Say \"hi\""},
      {"the other quote needs no escape", R"('a "b"')", "a \"b\"", "a \"b\""},
      {"a line break escape: one blank on a card", R"('Two\nIslands')", "Two Islands", "Two\nIslands"},
      {"a tab", R"('a\tb')", "a\tb", "a\tb"},
      {"the other one-letter escapes", R"('a\a\b\f\r\vz')", "a\a\b\f\r\vz", "a\a\b\f\r\vz"},
      {"two backslashes then n is no line break", R"('a\\nb')", "a\\nb", "a\\nb"},
      {"decimal escapes", R"('\65\066\0671')", "ABC1", "ABC1"},
      {"a zero byte", R"('a\0b')", "a\0b"s, "a\0b"s},
      {"the highest byte", R"('\255')", "\xC3\xBF", "\xEF\xBF\xBD"},
      {"a Latin-1 letter in a map, UTF-8 bytes in a mod", R"('caf\233 \195\169')", "caf\xC3\xA9 \xC3\x83\xC2\xA9",
       "caf\xEF\xBF\xBD \xC3\xA9"},
      {"backslash before a line feed", "'a\\\nb'", "a b", "a\nb"},
      {"backslash before CR LF: one break", "'a\\\r\nb'", "a b", "a\nb"},
      {"backslash before LF CR: one break", "'a\\\n\rb'", "a b", "a\nb"},
      {"escapes trimmed at the ends", R"('\t Duel \n')", "Duel", "\t Duel \n"},
      {"a localisation tag goes from a map's text", R"('<LOC x>It\'s')", "It's", "<LOC x>It's"},
      // An escape Lua gives no meaning is its character, as the game's Lua 5.1 reads it.
      {"an escape Lua gives no meaning", R"('a\qb\'')", "aqb'", "aqb'"},
      {"a Windows path in a title", R"('C:\Maps\Duel')", "C:MapsDuel", "C:MapsDuel"},
      {"a non-ASCII character after a backslash", "'caf\\\xE9'", "caf\xC3\xA9", "caf\xEF\xBF\xBD"},
      // Strings the reader won't take: each reader's older reading.
      {"a decimal escape above 255", R"('x\256\'')", "x\\256\\'", "x256'"},
      {"a line break without a backslash", "'a\\'b\nc'", "a\\'b\nc", "a'b\nc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalog::lua_string_field(latin1_to_utf8("name = " + c.literal), "name"), c.map) << c.what;
    const ModInfoFields fields = read_mod_info_fields("name = " + c.literal);
    EXPECT_EQ(mod_info_string(fields, "name"), c.mod) << c.what;
  }
}

// A map's save field is a path: one written with single backslashes, as on
// Windows, keeps them as the path's separators, whatever escapes Lua would
// see in it; the same literal as a title reads as Lua reads it.
TEST(LuaQuotedString, AMapsSavePathKeepsItsBackslashes) {
  struct Case {
    std::string literal;  // as written in the scenario, quotes included
    std::string save;     // the save script's name in the map's folder
    std::string title;    // the same literal as the map's name
  } cases[] = {
      {R"('/maps/Duel/Duel_save.lua')", "Duel_save.lua", "/maps/Duel/Duel_save.lua"},
      {R"('\maps\Duel\Duel_save.lua')", "Duel_save.lua", "mapsDuelDuel_save.lua"},
      {R"('\maps\test\test_save.lua')", "test_save.lua", "maps\test\test_save.lua"},
      {R"('\\maps\\Duel\\Duel_save.lua')", "Duel_save.lua", "\\maps\\Duel\\Duel_save.lua"},
      {R"('/maps/Lake\'s Duel/Lake\'s_save.lua')", "Lake's_save.lua", "/maps/Lake's Duel/Lake's_save.lua"},
  };
  const catalog::MapPatterns patterns;
  for (const auto& c : cases) {
    const std::string scenario = "save = " + c.literal + ", name = " + c.literal;
    EXPECT_EQ(catalog::save_script_name(catalog::lua_path_field(patterns, patterns.save_field, scenario),
                                        "Duel_scenario.lua"),
              c.save)
        << c.literal;
    EXPECT_EQ(catalog::lua_string_field(patterns, patterns.name_field, scenario), c.title) << c.literal;
  }
}

// The reader's own bounds: a decimal escape takes at most three digits and
// never overflows however many follow; a long run of escapes is read in one
// pass.
TEST(LuaQuotedString, DecimalEscapesStopAtThreeDigits) {
  const std::u32string many_digits = U"\\" + std::u32string(10'000, U'9');
  EXPECT_EQ(read_lua_quoted(many_digits, EscapedBytes::latin1), std::nullopt);  // \999 is above 255
  const std::u32string ones = U"\\001" + std::u32string(10'000, U'1');
  EXPECT_EQ(read_lua_quoted(ones, EscapedBytes::latin1), "\x01"s + std::string(10'000, '1'));
  std::u32string escapes;
  for (int i = 0; i < 100'000; ++i) escapes += U"\\\\";
  EXPECT_EQ(read_lua_quoted(escapes, EscapedBytes::utf8), std::string(100'000, '\\'));
  EXPECT_EQ(read_lua_quoted(U"ends with \\", EscapedBytes::utf8), std::nullopt);
}

}  // namespace
}  // namespace tarn
