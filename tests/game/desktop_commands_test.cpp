// The desktop commands: the two settings writers called directly, and the two
// openers through the command runner with a stand-in for the desktop's opener.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/command.hpp"
#include "base/config.hpp"
#include "discovery_fixtures.hpp"
#include "game/commands.hpp"
#include "support/command_call.hpp"
#include "support/file_mark.hpp"
#include "support/invoke.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::failure;
using testing::make_game;
using testing::read_file;
using testing::run_invoke;
using testing::TempDir;

const Json kOk = Json{{"ok", true}};

TEST(SetGameDir, StoresTheCleanedFolder) {
  TempDir tmp;
  auto project = tmp.make_project("project");
  auto game = make_game(tmp, "My Game");
  fs::create_directory_symlink(game, tmp / "game-link");
  const std::string before = R"({"gameDir": "old", "zzz": [1]})";
  struct Case {
    std::string dir;
    Json answer;
    std::optional<std::string> stored;  // none: "gameDir" removed
  } cases[] = {
      {"  \"" + game.string() + "\"\t", kOk, fs::canonical(game).string()},
      {(tmp / "game-link").string(), kOk, fs::canonical(game).string()},
      {"", kOk, std::nullopt},
      {" \u3000 ", kOk, std::nullopt},
      {"\"\"", kOk, std::nullopt},
      {"  \"\"\"  ", kOk, std::nullopt},
  };
  for (const auto& c : cases) {
    tmp.write("project/launcher/settings.json", before);
    EXPECT_EQ(call_command(commands::set_game_dir, project, {{"dir", c.dir}}), c.answer) << c.dir;
    Json want = {{"zzz", {1}}};
    if (c.stored) want["gameDir"] = *c.stored;
    EXPECT_EQ(Json::parse(read_file(project / "launcher" / "settings.json")), want) << c.dir;
  }
}

TEST(SetGameDir, RefusesAFolderWithoutTheGame) {
  TempDir tmp;
  auto project = tmp.make_project("project");
  auto game = make_game(tmp, "game");
  auto empty = tmp.mkdir("empty");
  const std::string before = R"({"gameDir": "old"})";
  struct Case {
    std::string dir, shown;
  } cases[] = {
      {empty.string(), empty.string()},
      {"\" \"", " "},  // a folder named by one blank
      {" \"  " + game.string() + " \" ", "  " + game.string() + " "},  // blanks inside quotes stay
      {"/" + std::string(10 << 20, 'a'), "/" + std::string(299, 'a') + "\xE2\x80\xA6"},  // a huge one is cut
  };
  for (const auto& c : cases) {
    tmp.write("project/launcher/settings.json", before);
    EXPECT_EQ(call_command(commands::set_game_dir, project, {{"dir", c.dir}}),
              failure("No Durnmarch there: " + c.shown + " has no bin\\VelmoraGame.exe."))
        << c.dir;
    EXPECT_EQ(read_file(project / "launcher" / "settings.json"), before);
  }
  EXPECT_EQ(call_command(commands::set_game_dir, std::nullopt, {{"dir", ""}}),
            failure("The project folder was not found."));
}

TEST(SetMuted, CleansTheList) {
  std::vector<std::string> six_hundred, blank_first = {"  "};
  Json first_500 = Json::array();
  for (int i = 0; i < 600; ++i) {
    six_hundred.push_back("p" + std::to_string(i));
    if (i < 500) first_500.push_back("p" + std::to_string(i));
    if (i < 500) blank_first.push_back("p" + std::to_string(i));
  }
  std::string e_acute;
  for (int i = 0; i < 45; ++i) e_acute += "\xC3\xA9";
  struct Case {
    std::vector<std::string> names;
    Json stored;
  } cases[] = {
      {six_hundred, first_500},
      {blank_first, first_500},
      {{std::string(45, 'x')}, {std::string(40, 'x')}},
      {{std::string(39, 'a') + " bbb"}, {std::string(39, 'a') + " "}},  // the cut is not trimmed again
      {{e_acute}, {e_acute.substr(0, 80)}},
      {{"  Ann\u2003", "", "Bob", "Ann"}, {"Ann", "Bob", "Ann"}},
      {{}, Json::array()},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto project = tmp.make_project();
    tmp.write("launcher/settings.json", R"({"gameDir": "/g", "zzz": true})");
    EXPECT_EQ(call_command(commands::set_muted, project, {{"names", c.names}}), kOk);
    Json settings = Json::parse(read_file(project / "launcher" / "settings.json"));
    EXPECT_EQ(settings, (Json{{"gameDir", "/g"}, {"muted", c.stored}, {"zzz", true}}));
  }
}

// The page sends the muted list at every start: a list stored already (once
// cleaned) leaves settings.json as it is, the same file with the same time,
// never rewritten; another list, or none stored yet, is written.
TEST(SetMuted, OnlyAChangedListIsWritten) {
  const std::string stored = R"({"muted": ["Ann", "Bob"], "zzz": true})";
  struct Case {
    std::string before;
    std::vector<std::string> names;
    std::optional<Json> written;  // none: the file is left alone
  } cases[] = {
      {stored, {"Ann", "Bob"}, std::nullopt},
      {stored, {" Ann\t", "", "Bob"}, std::nullopt},
      {R"({"muted": [], "zzz": true})", {}, std::nullopt},
      {stored, {"Bob", "Ann"}, Json{{"muted", {"Bob", "Ann"}}, {"zzz", true}}},
      {stored, {"Ann"}, Json{{"muted", {"Ann"}}, {"zzz", true}}},
      {R"({"zzz": true})", {}, Json{{"muted", Json::array()}, {"zzz", true}}},
      {R"({"muted": "Ann", "zzz": true})", {"Ann"}, Json{{"muted", {"Ann"}}, {"zzz", true}}},
  };
  for (const auto& c : cases) {
    const std::string name = c.before + " with " + Json(c.names).dump();
    TempDir tmp;
    auto project = tmp.make_project();
    const fs::path file = tmp.write("launcher/settings.json", c.before);
    // A time long past, so any write shows in it.
    const auto long_ago = fs::last_write_time(file) - std::chrono::hours(48);
    fs::last_write_time(file, long_ago);
    struct stat was {};
    ASSERT_EQ(stat(file.c_str(), &was), 0);
    EXPECT_EQ(call_command(commands::set_muted, project, {{"names", c.names}}), kOk) << name;
    struct stat now {};
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    if (!c.written) {
      EXPECT_EQ(read_file(file), c.before) << name;
      EXPECT_EQ(now.st_ino, was.st_ino) << name;
      EXPECT_EQ(fs::last_write_time(file), long_ago) << name;
    } else {
      EXPECT_EQ(Json::parse(read_file(file)), *c.written) << name;
      EXPECT_NE(fs::last_write_time(file), long_ago) << name;
    }
  }
}

TEST(SetMuted, ProjectAndWriteFailures) {
  EXPECT_EQ(call_command(commands::set_muted, std::nullopt, {{"names", {"a"}}}),
            failure("The project folder was not found."));
  TempDir tmp;
  auto project = tmp.make_project();
  // A list in place of the object is the player's: left as it is, and said so.
  tmp.write("launcher/settings.json", "[\"keep\"]");
  const std::string held = "it holds a list, not an object of settings";
  EXPECT_EQ(call_command(commands::set_muted, project, {{"names", {"a"}}}),
            failure(settings_unreadable(project / "launcher" / "settings.json", held)));
  EXPECT_EQ(read_file(project / "launcher" / "settings.json"), "[\"keep\"]");
  // A settings file that cannot be written is reported.
  fs::remove(project / "launcher" / "settings.json");
  tmp.mkdir("launcher/settings.json/x");
  for (CommandBody body : {commands::set_muted, commands::set_game_dir}) {
    Json args = body == commands::set_muted ? Json{{"names", {"a"}}} : Json{{"dir", ""}};
    Json answer = call_command(body, project, args);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer.value("error", "").starts_with("Could not save the setting: ")) << answer;
  }
}

// A command-runner world: a project, a home folder and a stand-in for the
// desktop's opener that records its arguments.
struct Desktop {
  TempDir tmp;
  fs::path project = tmp.make_project("project");
  fs::path home = tmp.mkdir("home");
  fs::path log = tmp / "bin" / "opened";

  Desktop() {
    auto opener = tmp.write("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                                log.string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
  }

  std::vector<std::pair<std::string, std::string>> env(std::string path = "") const {
    if (path.empty()) path = (tmp / "bin").string() + ":/usr/bin:/bin";
    return {{"TARN_PROJECT", project.string()}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"PATH", path}};
  }

  // What the opener was given ("COUNT|ARG|"), waiting for it a little.
  std::string opened() const {
    for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_file(log);
  }
};

Json answer_of(const testing::Invocation& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Json::parse(run.out, nullptr, false);
}

TEST(OpenFolder, CreatesAndOpensTheGameFolders) {
  Desktop desk;
  fs::path mods = desk.home / "Documents" / "My Games" / "Ulverkin" / "Velmora Durnmarch" / "mods";
  EXPECT_EQ(answer_of(run_invoke({"open_folder", R"({"which":"mods"})"}, desk.env())),
            (Json{{"ok", true}, {"path", mods.string()}}));
  EXPECT_TRUE(fs::is_directory(mods));
  EXPECT_EQ(desk.opened(), "1|" + mods.string() + "|");

  EXPECT_EQ(answer_of(run_invoke({"open_folder", R"({"which":"Maps"})"}, desk.env())),
            failure("That isn't a folder the launcher opens."));
  auto no_home = desk.env();
  no_home[1].second = "";
  EXPECT_EQ(answer_of(run_invoke({"open_folder", R"({"which":"Maps"})"}, no_home)),
            failure("Your Documents folder wasn't found."));
  EXPECT_EQ(answer_of(run_invoke({"open_folder", R"({"which":"maps"})"}, desk.env((desk.tmp / "none").string()))),
            failure("Explorer could not be started: No such file or directory (os error 2)"));

  Desktop other;
  other.tmp.write("home/Documents/My Games", "a file in the way");
  Json blocked = answer_of(run_invoke({"open_folder", R"({"which":"maps"})"}, other.env()));
  EXPECT_EQ(blocked.value("error", ""), "The folder " +
                                            (other.home / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps").string() +
                                            " could not be made: " + (other.home / "Documents/My Games").string() +
                                            " is in the way: it isn't a folder")
      << blocked;
  EXPECT_FALSE(fs::exists(other.log));
}

// An opener that finds no program for the folder (xdg-open's exit code 3)
// fails at once: the player is told, and where the folder is. One that runs
// on (the program it started keeps it) is opening it.
TEST(OpenFolder, AnOpenerThatFailsAtOnceIsToldWithTheFolder) {
  struct Case {
    const char* opener;  // the stand-in xdg-open's body
    bool ok;
    std::string error;   // after "Your maps folder couldn't be opened: "
  };
  const Case cases[] = {
      {"exit 3", false, "no program on this computer opens it (xdg-open found none)"},
      {"exit 4", false, "the program that opens it failed"},
      {"exit 9", false, "xdg-open ended with 9"},
      {"exit 0", true, ""},
      {"exec sleep 30", true, ""},
  };
  for (const auto& c : cases) {
    Desktop desk;
    fs::permissions(desk.tmp.write("bin/xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n"), fs::perms::owner_all);
    fs::path maps = desk.home / "Documents" / "My Games" / "Ulverkin" / "Velmora Durnmarch" / "maps";
    const auto began = std::chrono::steady_clock::now();
    Json answer = answer_of(run_invoke({"open_folder", R"({"which":"maps"})"}, desk.env()));
    if (c.ok) {
      EXPECT_EQ(answer, (Json{{"ok", true}, {"path", maps.string()}})) << c.opener;
    } else {
      EXPECT_EQ(answer, failure("Your maps folder couldn't be opened: " + c.error + ". It is " + maps.string())) << c.opener;
    }
    // The one that runs on (30 s) is not waited for to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << c.opener;
  }
}

// A settings.json the player made read-only is theirs: muting, unmuting and
// the Discord switch are refused in the launcher's words, the file left byte
// for byte (the same file, its mode); one they may write is replaced with its
// own mode, owner and group kept. Through the command runner, as the window
// calls them.
TEST(SettingsCommands, AReadOnlySettingsFileIsRefusedAndAWritableOneKeepsItsMode) {
  const std::pair<const char*, const char*> calls[] = {
      {"set_muted", R"({"names":["Bob"]})"}, {"set_muted", R"({"names":[]})"}, {"discord_set", R"({"on":true})"}};
  const std::string before = "{\n  \"discord\": false,\n  \"muted\": [\"Ann\"]\n}";
  for (const auto& [command, args] : calls) {
    for (fs::perms mode : {fs::perms(0444), fs::perms(0664)}) {
      const std::string name = std::string(command) + " " + args + (mode == fs::perms(0444) ? " read-only" : " 0664");
      Desktop desk;
      fs::path file = desk.tmp.write("project/launcher/settings.json", before);
      fs::permissions(file, mode);
      // (Root's own project with a settings file another user may change is
      // refused from the start: RootWork's table. Run as root, the file is
      // root's; the owner a replaced file keeps is ReplaceFile's.)
      struct stat was {};
      ASSERT_EQ(stat(file.c_str(), &was), 0);
      Json answer = answer_of(run_invoke({command, args}, desk.env()));
      struct stat now {};
      ASSERT_EQ(stat(file.c_str(), &now), 0);
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, mode) << name;
      if (mode == fs::perms(0444)) {
        EXPECT_EQ(answer, failure("Could not save the setting: " + file.string() + ": you can't write to it")) << name;
        EXPECT_EQ(read_file(file), before) << name;
        EXPECT_EQ(now.st_ino, was.st_ino) << name;
      } else {
        EXPECT_EQ(answer.value("ok", false), true) << name << ": " << answer;
        EXPECT_NE(read_file(file), before) << name;
        EXPECT_EQ(now.st_uid, was.st_uid) << name;
        EXPECT_EQ(now.st_gid, was.st_gid) << name;
      }
    }
  }
}

// A settings.json marked append-only or immutable can't be replaced, by root
// either, though its folder is writable: the refusal names the file and its
// mark, never the folder.
TEST(SettingsCommands, AMarkedSettingsFileIsRefusedForItsMark) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mark a file";
  const std::pair<int, const char*> marks[] = {
      {FS_APPEND_FL, "it is marked append-only, so it can only be added to, never replaced"},
      {FS_IMMUTABLE_FL, "it is marked immutable, so nobody can change it"}};
  for (const auto& [flag, words] : marks) {
    Desktop desk;
    const std::string before = "{\n  \"muted\": [\"Ann\"]\n}";
    const fs::path file = desk.tmp.write("project/launcher/settings.json", before);
    Json answer;
    {
      testing::FileMark mark(file, flag);
      if (!mark.marked()) GTEST_SKIP() << "this file system keeps no such marks";
      answer = answer_of(run_invoke({"set_muted", R"({"names":["Bob"]})"}, desk.env()));
    }
    EXPECT_EQ(answer, failure("Could not save the setting: " + file.string() + ": " + words));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(testing::names_in(desk.project / "launcher"), std::vector<std::string>{"settings.json"});
  }
}

// A settings.json that is a link (the player keeps their settings
// elsewhere) stays one: the file it names is written, in its own folder
// (made there when missing), with the same refusals, told in the launcher's
// words. Through the command runner, as the window calls them.
TEST(SettingsCommands, ALinkedSettingsFileIsWrittenThroughItsLink) {
  const std::string before = "{\n  \"muted\": [\"Ann\"]\n}";
  struct Case {
    const char* name;
    std::string link;                      // what settings.json links to, as the link says it
    std::function<void(TempDir&)> make;   // what stands where the link leads
    fs::path written;                      // the file written, below the test's folder; none: refused
    std::string error;                     // the refusal after "Could not save the setting: "
  };
  Desktop desk;
  const fs::path elsewhere = desk.tmp / "elsewhere";
  const fs::path link = desk.project / "launcher" / "settings.json";
  auto player_file = [&](TempDir& tmp) { tmp.write("elsewhere/kestrune.json", before); };
  const Case cases[] = {
      {"to the player's file", (elsewhere / "kestrune.json").string(), player_file, "elsewhere/kestrune.json", ""},
      {"through a chain, relative", "../../hop",
       [&](TempDir& tmp) {
         player_file(tmp);
         fs::create_symlink("elsewhere/kestrune.json", tmp / "hop");
       },
       "elsewhere/kestrune.json", ""},
      {"to a file not made yet", (elsewhere / "kestrune.json").string(), [](TempDir& tmp) { tmp.mkdir("elsewhere"); },
       "elsewhere/kestrune.json", ""},
      {"to a read-only file", (elsewhere / "kestrune.json").string(),
       [&](TempDir& tmp) {
         player_file(tmp);
         fs::permissions(tmp / "elsewhere/kestrune.json", fs::perms(0444));
       },
       "", (elsewhere / "kestrune.json").string() + ": you can't write to it"},
      {"into a folder not there", (desk.tmp / "gone/kestrune.json").string(), [](TempDir&) {}, "",
       link.string() + ": it links to " + (desk.tmp / "gone/kestrune.json").string() + ", whose folder isn't there"},
  };
  for (const Case& c : cases) {
    fs::remove_all(elsewhere);
    fs::remove(desk.tmp / "hop");
    fs::remove(link);
    c.make(desk.tmp);
    fs::create_symlink(c.link, link);
    Json answer = answer_of(run_invoke({"discord_set", R"({"on":true})"}, desk.env()));
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link), c.link) << c.name;
    EXPECT_EQ(testing::names_in(desk.project / "launcher"), std::vector<std::string>{"settings.json"}) << c.name;
    if (c.written.empty()) {
      EXPECT_EQ(answer, failure("Could not save the setting: " + c.error)) << c.name;
      if (fs::exists(elsewhere / "kestrune.json")) {
        EXPECT_EQ(read_file(elsewhere / "kestrune.json"), before) << c.name;
      }
      continue;
    }
    EXPECT_EQ(answer.value("ok", false), true) << c.name << ": " << answer;
    Json settings = Json::parse(read_file(desk.tmp / c.written), nullptr, false);
    EXPECT_EQ(settings.value("discord", false), true) << c.name << ": " << settings;
    EXPECT_EQ(testing::names_in(elsewhere), std::vector<std::string>{"kestrune.json"}) << c.name;
  }
}

TEST(OpenLink, OpensOnlyPlainHttpsAddresses) {
  std::string long_ok = "https://" + std::string(291, 'a');
  std::string too_long = long_ok + "a";
  Json links = {{"short", "https://"},       {"long", long_ok},       {"too_long", too_long},
                {"upper", "HTTPS://x.org"},  {"blank", "https://a b"}, {"bar", "https://a|b"},
                {"quote", "https://a'b"},    {"tick", "https://a`b"}, {"wide", "https://\xC3\xA9.org"},
                {"number", 5},               {"tab", "https://a\tb"}, {"padded", " \u00A0https://example.org/x?y=1&z \n"},
                {"http", "http://example.org"}};
  struct Case {
    std::string which;
    std::optional<std::string> opened;  // none: refused
  } cases[] = {
      {"short", "https://"}, {"long", long_ok}, {"padded", "https://example.org/x?y=1&z"},
      {"too_long", std::nullopt}, {"upper", std::nullopt}, {"blank", std::nullopt}, {"bar", std::nullopt},
      {"quote", std::nullopt}, {"tick", std::nullopt}, {"wide", std::nullopt}, {"number", std::nullopt},
      {"tab", std::nullopt}, {"http", std::nullopt}, {"missing", std::nullopt}, {"Short", std::nullopt},
  };
  for (const auto& c : cases) {
    Desktop desk;
    desk.tmp.write("project/launcher/online.json", Json{{"links", links}}.dump());
    Json answer = answer_of(run_invoke({"open_link", Json{{"which", c.which}}.dump()}, desk.env()));
    if (!c.opened) {
      EXPECT_EQ(answer, failure("That link isn't set up in this launcher.")) << c.which;
      continue;
    }
    EXPECT_EQ(answer, kOk) << c.which;
    EXPECT_EQ(desk.opened(), "1|" + *c.opened + "|") << c.which;
  }
}

TEST(OpenLink, ProjectFileAndOpenerFailures) {
  Desktop desk;
  desk.tmp.write("project/launcher/online.json", R"({"links": ["https://x.org"]})");
  EXPECT_EQ(answer_of(run_invoke({"open_link", R"({"which":"0"})"}, desk.env())),
            failure("That link isn't set up in this launcher."));
  desk.tmp.write("project/launcher/online.json", R"({"links": {"kofi": "https://x.org"}})");
  EXPECT_EQ(answer_of(run_invoke({"open_link", R"({"which":"kofi"})"}, desk.env((desk.tmp / "none").string()))),
            failure("Your web browser could not be opened: No such file or directory (os error 2)"));
  auto no_project = desk.env();
  no_project[0].second = "/nonexistent-tarn-project";
  EXPECT_EQ(answer_of(run_invoke({"open_link", R"({"which":"kofi"})"}, no_project)),
            failure("The project folder was not found."));
}

}  // namespace
}  // namespace tarn
