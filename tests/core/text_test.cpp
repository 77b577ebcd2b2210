#include <gtest/gtest.h>

#include <ios>

#include "core/text.hpp"

namespace tarn {
namespace {

TEST(AsciiText, LowerAndEqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"HKCU\\Software", "hkcu\\SOFTWARE", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
      {"[", "{", false},                // "[" is not an upper-case "{"
      {"@Z", "`z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(ascii_lower(c.a) == ascii_lower(c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_EQ(ascii_lower("AbC\xC3\x89Z@[`{09"), "abc\xC3\x89z@[`{09");
}

TEST(AsciiText, ExtensionAfterTheLastDotIgnoringCase) {
  struct Case {
    std::string name, extension;
    bool has;
  } cases[] = {
      {"Lake.VLMAP", "vlmap", true},  {"game.log", "LOG", true},      {"a.tar.json", "json", true},
      {"a.json.bak", "json", false},  {".json", "json", false},       // a leading dot starts no extension
      {"json", "json", false},        {"a.jsonx", "json", false},     {"a.", "", true},
      {"..log", "log", true},         {"a.l\xC3\x96g", "l\xC3\xB6g", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_extension_ignoring_case(c.name, c.extension), c.has) << c.name;
}

TEST(AsciiText, SecretsAreHiddenInAnyCaseWhereverTheyStand) {
  const std::vector<std::string> secrets{"tok-9f", "", "a1b2c3"};
  const std::pair<std::string, std::string> cases[] = {
      {"bad ticket a1b2c3 for tok-9f", "bad ticket (hidden) for (hidden)"},
      {"A1B2C3A1b2c3", "(hidden)(hidden)"},
      {"TOK-9F said tok-9", "(hidden) said tok-9"},
      {"nothing to hide", "nothing to hide"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(hide_secrets(text, secrets), shown) << text;
}

TEST(AsciiText, DigitsWithinLengthBounds) {
  struct Case {
    std::string text;
    size_t min, max;
    bool ok;
  } cases[] = {
      {"1920", 3, 5, true}, {"80", 3, 5, false},  {"123456", 3, 5, false}, {"12a", 3, 5, false},
      {"", 0, 5, true},     {"", 1, 5, false},    {"-12", 1, 5, false},    {"\xD9\xA3", 1, 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_digits(c.text, c.min, c.max), c.ok) << c.text;
}

TEST(AsciiText, SizesInOneWording) {
  // One wording for every cap the program names, whichever part names it.
  const std::pair<uint64_t, const char*> cases[] = {
      {uint64_t{16} << 20, "16 MiB"}, {uint64_t{1} << 30, "1 GiB"}, {uint64_t{1024} << 20, "1 GiB"},
      {uint64_t{512} << 20, "512 MiB"}, {4096, "4 KiB"}, {300, "300 bytes"},
      {(uint64_t{1} << 20) + 1, "1048577 bytes"}, {0, "0 bytes"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(AsciiText, FillReplacesEachBracePairInTurn) {
  EXPECT_EQ(fill("{} keeps no {} the launcher knows of.", {"Game", "maps"}), "Game keeps no maps the launcher knows of.");
  EXPECT_EQ(fill("{}{}", {"a", "b"}), "ab");
  EXPECT_EQ(fill("{} and {}", {"one"}), "one and {}");  // values run out: the rest stays
  EXPECT_EQ(fill("no holes", {"unused"}), "no holes");
  EXPECT_EQ(fill("{x} {", {"v"}), "{x} {");
  EXPECT_EQ(fill("{}", {"{}"}), "{}");  // a value is never filled in again
  EXPECT_EQ(fill("{{}}", {"v"}), "{v}");
}

TEST(TextEncoders, UrlEncodeAndSharePathEncode) {
  struct Case {
    std::string in, url, share;
  } cases[] = {
      {"a~b_c.d-e", "a~b_c.d-e", "a%7Eb_c.d-e"},
      {"a(b)", "a%28b%29", "a(b)"},
      {"a b/c?d&e=f+g%", "a%20b%2Fc%3Fd%26e%3Df%2Bg%25", "a%20b%2Fc%3Fd%26e%3Df%2Bg%25"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80", "%F0%9F%98%80"},
      {std::string("\x00\xFF", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode(c.in), c.url) << c.in;
    EXPECT_EQ(share_path_encode_loop(c.in), c.share) << c.in;
  }
}

TEST(TextEncoders, AlnumOnly) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {std::string(40, 'q'), 32, std::string(32, 'q')},
      {"\xC3\xA4-1_2", 12, "12"},
      {"ab-cd", 3, "abc"},
      {"abc", 0, ""},
      {"\xD9\xA3x", 5, "x"},  // a digit of another script is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(alnum_only(c.in, c.n), c.out) << c.in;
}

TEST(TextEncoders, SafeFileNames) {
  EXPECT_EQ(safe_file_name("Lobby: \xC3\x9Cn\xC3\xAF" "code/1"), "Lobby_ _n_code_1");
  EXPECT_EQ(safe_file_name("   "), "   ");                               // nothing is trimmed
  EXPECT_EQ(safe_file_name(std::string(70, 'a')), std::string(60, 'a'));
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(safe_file_name(std::string(30, 'a') + accents), std::string(30, 'a') + std::string(30, '_'));  // characters, not bytes
  EXPECT_EQ(safe_file_name("a,b-c_d.e", 4), "a,b-");
  EXPECT_EQ(safe_file_name_char(U'.'), U'_');
  EXPECT_EQ(safe_file_name_char(U'\u00E9'), U'_');
  EXPECT_EQ(safe_file_name_char(U'Z'), U'Z');
}

TEST(TextEncoders, HexLower) {
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hex_lower("\xde\xad\xbe\xef\x01", 4), "deadbeef");
  EXPECT_EQ(hex_lower("\xab", 10), "ab");
  EXPECT_EQ(hex_lower(""), "");
}

TEST(ErrorTexts, SystemErrorTextAndTheSentences) {
  std::error_code missing(2, std::system_category());
  std::string system = missing.message() + " (os error 2)";
  EXPECT_EQ(os_error_text(missing), system);
  EXPECT_EQ(io_error_text(std::error_code(2, std::generic_category())), system);
  EXPECT_EQ(move_error_text(missing), "It couldn't be moved (is the game running?): " + system);
  EXPECT_EQ(tar_error_text(missing), "tar.exe: " + system);
  EXPECT_EQ(tar_error_text("boom"), "tar.exe: boom");
  EXPECT_EQ(prefixed_error_text(std::filesystem::path("some/where.sav"), missing), "some/where.sav: " + system);
  EXPECT_EQ(installer_error_text(missing), "The installer could not be started: " + system);
  // An error the program raises itself has no code to show.
  EXPECT_EQ(os_error_text(std::make_error_code(std::io_errc::stream)),
            std::make_error_code(std::io_errc::stream).message());
}

TEST(ErrorTexts, MapSizeInKilometres) {
  struct Case {
    Json size;
    std::string text;
  } cases[] = {
      {Json::array({256, 256}), "5x5"},         {Json::array({1024, 512}), "20x10"},
      {Json::array({4096, 4096}), "80x80"},     {Json::array({256, 256.0}), "5x0"},
      {Json::array({50, 51}), "0x1"},           {Json::array({-51, "102"}), "0x0"},
      {Json::array({102}), "2x0"},              {Json::array(), "0x0"},
      {Json::array({102, 153, 999}), "2x3"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_size_km_text(c.size), c.text) << c.size.dump();
}

TEST(Masking, ReplacesEveryOccurrenceCaseSensitively) {
  struct Case {
    std::string text, what, out;
  } cases[] = {
      {"C:\\Users\\Ann a C:\\Users\\Ann b C:\\Users\\Ann", "C:\\Users\\Ann",
       "%USERPROFILE% a %USERPROFILE% b %USERPROFILE%"},
      {"c:\\users\\ann", "C:\\Users\\Ann", "c:\\users\\ann"},
      {"aaaa", "aa", "%USERPROFILE%%USERPROFILE%"},  // no overlaps
      {"x%USERPROFILE%x", "USER", "x%%USERPROFILE%PROFILE%x"},
      {"", "abc", ""},
      {"abc", "", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_log_text(c.text, c.what), c.out) << c.text;
}

std::vector<std::string> uids(const std::vector<Json>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.value("uid", std::string("?")));
  return out;
}

TEST(ListFilters, ModLists) {
  EXPECT_EQ(mod_switch_retain({"a", "b", "a", "A"}, "a"), (std::vector<std::string>{"b", "A"}));
  std::vector<Json> mixed = {"a", 1, "b", nullptr, "a", Json::array({"a"})};
  EXPECT_EQ(Json(removed_mod_filter(mixed, "a")), Json::parse(R"([1, "b", null, ["a"]])"));

  std::vector<Json> mods = {
      {{"uid", "ui-1"}, {"enabled", true}, {"ui_only", true}},
      {{"uid", "ui off"}, {"enabled", false}, {"ui_only", true}},
      {{"uid", "has blank"}, {"enabled", true}, {"ui_only", true}},
      {{"uid", "has,comma"}, {"enabled", true}, {"ui_only", true}},
      {{"uid", ""}, {"enabled", true}, {"ui_only", true}},
      {{"uid", 5}, {"enabled", true}, {"ui_only", true}},
      {{"uid", "sim-1"}, {"enabled", true}},
      {{"uid", "sim-2"}, {"enabled", true}, {"ui_only", "true"}},
      {{"uid", "sim-3"}, {"enabled", "true"}},
      {{"uid", "ui-2"}, {"enabled", true}, {"ui_only", true}},
  };
  EXPECT_EQ(ui_mod_uids(mods), (std::vector<std::string>{"ui-1", "ui-2"}));
  EXPECT_EQ(uids(enabled_sim_mods(mods)), (std::vector<std::string>{"sim-1", "sim-2"}));

  std::vector<Json> entries = {{{"uid", "x"}, {"n", 1}}, {{"n", 2}}, {{"uid", "x"}, {"n", 3}}, {{"uid", 7}, {"n", 4}}};
  ASSERT_NE(mod_uid_matches(entries, "x"), nullptr);
  EXPECT_EQ((*mod_uid_matches(entries, "x"))["n"], 1);
  EXPECT_EQ((*mod_uid_matches(entries, ""))["n"], 2);  // the first entry without a string uid
  EXPECT_EQ(mod_uid_matches(entries, "X"), nullptr);
}

TEST(ListFilters, MultiplayerMapsNeedTwoPlayers) {
  std::vector<Json> maps = {
      {{"uid", "one"}, {"players", 1}},    {{"uid", "two"}, {"players", 2}},
      {{"uid", "text"}, {"players", "4"}}, {{"uid", "frac"}, {"players", 2.0}},
      {{"uid", "neg"}, {"players", -3}},   {{"uid", "none"}},
      {{"uid", "eight"}, {"players", 8}},
  };
  EXPECT_EQ(uids(keep_multiplayer_maps(maps)), (std::vector<std::string>{"two", "eight"}));
}

TEST(ListFilters, ReplayRowsAndPaths) {
  std::vector<ReplayRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({static_cast<uint64_t>(i), i});
  EXPECT_EQ(collect_replay_rows(rows, 200), Json::parse("[0,1,2,3,4]"));
  EXPECT_EQ(collect_replay_rows(rows, 2), Json::parse("[0,1]"));
  EXPECT_EQ(collect_replay_rows({}, 200), Json::array());
  std::vector<std::filesystem::path> paths = {"/logs/game.log", std::string("/logs/\xFF.log")};
  EXPECT_EQ(log_record_paths(paths), (std::vector<std::string>{"/logs/game.log", "/logs/\xEF\xBF\xBD.log"}));
}

TEST(ListFilters, ArmyPositionsRoundTiesToEven) {
  ArmyPositions table = {
      {"ARMY_2", {12.25, 12.75}}, {"ARMY_3", {12.35, -2.25}}, {"ARMY_4", {0.05, 1e308 * 10}},
  };
  std::vector<std::string> names = {"ARMY_1", "ARMY_2", "ARMY_3", "ARMY_4"};
  Json spots = collect_army_positions(names, table);
  ASSERT_EQ(spots.size(), 4u);
  EXPECT_EQ(spots[0], Json({{"army", "ARMY_1"}}));
  EXPECT_EQ(spots[1]["x"].get<double>(), 12.2);
  EXPECT_EQ(spots[1]["z"].get<double>(), 12.8);
  EXPECT_EQ(spots[2]["x"].get<double>(), 12.4);
  EXPECT_EQ(spots[2]["z"].get<double>(), -2.2);
  EXPECT_EQ(spots[3]["x"].get<double>(), 0.0);
  EXPECT_TRUE(spots[3]["z"].is_null());
  EXPECT_TRUE(spots[1]["x"].is_number_float());
}

TEST(ListFilters, FileListLinesSizeFirst) {
  std::vector<FilePair> files = {{"a.lua", 12}, {"b c.vlmap", 0}};
  EXPECT_EQ(file_list_text_loop(files), "12 a.lua\n0 b c.vlmap\n");
  EXPECT_EQ(file_list_text_loop({}), "");
}

TEST(ListFilters, ModFoldersOfAnArchiveListing) {
  std::vector<std::string> seen;
  auto folders = collect_mod_folders("Mods\\Foo\\mod_info.lua\r\n  Mods/Bar/x.lua \n\nMods/Baz/mod_info.lua",
                                     [&](std::string_view line) {
                                       seen.emplace_back(line);
                                       return line.ends_with("/mod_info.lua");
                                     });
  EXPECT_EQ(folders, (std::vector<std::string>{"Mods/Foo/mod_info.lua", "Mods/Baz/mod_info.lua"}));
  // Empty lines reach the test too.
  EXPECT_EQ(seen, (std::vector<std::string>{"Mods/Foo/mod_info.lua", "Mods/Bar/x.lua", "", "Mods/Baz/mod_info.lua"}));
}

TEST(Messages, QuotedExcerptCutsLongArgumentsOnACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text, want;
    size_t max_bytes = kQuotedArgumentMax;
  } cases[] = {
      {"", ""},
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + ellipsis},
      // A two-byte character across the cut is left out whole.
      {std::string(299, 'a') + e_acute + "b", std::string(299, 'a') + ellipsis},
      {std::string(298, 'a') + e_acute + "bc", std::string(298, 'a') + e_acute + ellipsis},
      // A name inside a sentence, cut shorter.
      {"ab" + e_acute + "cd", "ab" + ellipsis, 3},
      {"abcd", "abcd", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_excerpt(c.text, c.max_bytes), c.want) << c.text.size();
}

}  // namespace
}  // namespace tarn
