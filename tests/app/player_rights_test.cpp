// Run as root over a project that belongs to another user, the launcher
// writes only where that user could: through the command runner, as the
// window calls the commands, with the project's launcher folder a plain
// folder, the player's link to a folder of their own, and the player's link
// to a folder of root's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "support/command_call.hpp"
#include "support/invoke.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::failure;
using testing::kNobody;
using testing::read_file;
using testing::run_invoke;
using testing::TempDir;

Json answer_of(const testing::Invocation& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Json::parse(run.out, nullptr, false);
}

// Every entry of the tree below ROOT belongs to nobody.
void expect_all_the_players(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody) << entry.path();
  }
}

TEST(PlayerRights, RootWritesThePlayersProjectOnlyWhereThePlayerCould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, over another user's project";
  enum class Launcher { folder, link_to_their_own, link_to_roots };
  for (Launcher layout : {Launcher::folder, Launcher::link_to_their_own, Launcher::link_to_roots}) {
    SCOPED_TRACE(static_cast<int>(layout));
    TempDir tmp;
    const fs::path project = tmp.make_project("project");
    const fs::path game = tmp.mkdir("game");
    tmp.write("game/bin/VelmoraGame.exe", "MZ");
    tmp.mkdir("game/maps");
    tmp.mkdir("home/Documents");
    const std::string settings = dump_compact(Json{{"gameDir", game.string()}});
    const fs::path launcher = project / "launcher";
    fs::path real = launcher;
    if (layout != Launcher::folder) {
      fs::remove(launcher);
      real = tmp.mkdir("their-launcher");
      fs::create_symlink(real, launcher);
    }
    tmp.write(fs::relative(real, tmp.path()) / "settings.json", settings);
    testing::hand_to_nobody(tmp.path());
    if (layout == Launcher::link_to_roots) {
      // Root's own folder, which the player's link now names.
      real = tmp.mkdir("roots-launcher");
      tmp.write("roots-launcher/settings.json", settings);
      tmp.write("roots-launcher/account.json", R"({"id":1,"name":"Root","token":"t"})");
      fs::remove(launcher);
      fs::create_symlink(real, launcher);
      ASSERT_EQ(lchown(launcher.c_str(), kNobody, kNobody), 0);
    }
    const std::vector<std::pair<std::string, std::string>> env = {
        {"TARN_PROJECT", project.string()}, {"HOME", (tmp / "home").string()}, {"XDG_CONFIG_HOME", ""}};

    Json muted = answer_of(run_invoke({"set_muted", R"({"names":["Bob"]})"}, env));
    Json maps = answer_of(run_invoke({"refresh_maps"}, env));
    if (layout == Launcher::link_to_roots) {
      EXPECT_EQ(muted, failure("Could not save the setting: " + (launcher / "settings.json").string() +
                               ": you can't write to it"));
      EXPECT_EQ(maps, failure("Could not make " + (launcher / "cache/maps").string() + ": " + launcher.string() +
                              ": you can't write to it"));
      EXPECT_EQ(answer_of(run_invoke({"online_signout"}, env)),
                failure("The sign-in could not be forgotten: " + launcher.string() + ": you can't write to it"));
      EXPECT_EQ(testing::names_in(real), (std::vector<std::string>{"account.json", "settings.json"}));
      EXPECT_EQ(read_file(real / "settings.json"), settings);
      continue;
    }
    EXPECT_EQ(muted.value("ok", false), true) << muted;
    EXPECT_EQ(maps.value("ok", false), true) << maps;
    EXPECT_NE(read_file(real / "settings.json").find("Bob"), std::string::npos);
    EXPECT_TRUE(fs::exists(real / "cache/maps-data.js"));
    expect_all_the_players(tmp.path());
  }
}

// Under a plain sudo HOME is root's; the player's maps and mods are looked
// for in the player's own home, and where that can't be read the maps and
// mods answers say which folder and why rather than listing nothing.
TEST(PlayerRights, TheMapsAndModsAnswersSayThePlayersFoldersThatCantBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, over another user's project";
  const passwd* listed = getpwuid(kNobody);
  ASSERT_NE(listed, nullptr);
  const fs::path home = listed->pw_dir;  // a player with no home: nobody's isn't there
  if (fs::exists(home)) GTEST_SKIP() << home << " is there";
  TempDir tmp;
  const fs::path project = tmp.make_project("project");
  const fs::path game = tmp.mkdir("game");
  tmp.write("game/bin/VelmoraGame.exe", "MZ");
  tmp.mkdir("game/maps");
  tmp.write("project/launcher/settings.json", dump_compact(Json{{"gameDir", game.string()}}));
  const std::string user_folder = "My Games/Ulverkin/Velmora Durnmarch";
  tmp.write("project/launcher/content/a-yours.json",
            dump_compact(Json{{"manifest_version", 1}, {"id", "yours"}, {"kind", "mods"},
                              {"path", "{documents}/" + user_folder + "/mods"}}));
  const fs::path locked = tmp / "locked";
  tmp.write("project/launcher/content/b-locked.json",
            dump_compact(Json{{"manifest_version", 1}, {"id", "locked"}, {"kind", "mods"},
                              {"path", (locked / "mods").string()}}));
  // A mods folder the player may enter but not list: the sentence names it once.
  const fs::path unread = tmp / "unread";
  tmp.write("project/launcher/content/c-unread.json",
            dump_compact(Json{{"manifest_version", 1}, {"id", "unread"}, {"kind", "mods"}, {"path", unread.string()}}));
  testing::hand_to_nobody(tmp.path());
  // Root's own folders: a home with maps and mods of root's, and one the player can't enter.
  const fs::path roots_home = tmp / "root-home";
  tmp.write("root-home/Documents/" + user_folder + "/maps/Roots/Roots_scenario.lua", "version = 3");
  tmp.write("root-home/Documents/" + user_folder + "/mods/RootsMod/mod_info.lua", "uid = \"roots\"\n");
  tmp.write("locked/mods/LockedMod/mod_info.lua", "uid = \"locked\"\n");
  fs::permissions(roots_home, fs::perms(0700));
  fs::permissions(locked, fs::perms(0700));
  tmp.write("unread/UnreadMod/mod_info.lua", "uid = \"unread\"\n");
  fs::permissions(unread, fs::perms(0711));
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARN_PROJECT", project.string()}, {"HOME", roots_home.string()}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}};

  const std::string maps_unlisted = "Your own maps in " + (home / "Documents" / user_folder / "maps").string() +
                                    " aren't listed: " + home.string() + ": it isn't there.";
  EXPECT_EQ(answer_of(run_invoke({"refresh_maps"}, env)),
            (Json{{"ok", true}, {"said", "0 maps (0 of yours), 0 with previews. " + maps_unlisted}}));
  EXPECT_EQ(answer_of(run_invoke({"maps"}, env)), Json::array({maps_unlisted}));
  EXPECT_EQ(answer_of(run_invoke({"mods"}, env)),
            Json::array({"The mods in " + (home / "Documents" / user_folder / "mods").string() +
                             " aren't listed: " + home.string() + ": it isn't there.",
                         "The mods in " + (locked / "mods").string() + " aren't listed: " + locked.string() +
                             ": you can't open it.",
                         "The mods in " + unread.string() + " aren't listed: you can't read it."}));
}

}  // namespace
}  // namespace tarn
