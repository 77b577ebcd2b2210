// The player's Documents folder and the game's folders under it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <map>

#include "game/game_folders.hpp"
#include "platform/become_user.hpp"
#include "platform/known_folders.hpp"
#include "support/other_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(XdgUserDirs, DocumentsLine) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/p/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},  // last line wins
      {"  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"", "/home/p/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", "/home/p"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/unclosed", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"/x\"\nXDG_DESKTOP_DIR=\"/y\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::xdg_user_dir(c.text, "XDG_DOCUMENTS_DIR", "/home/p"), c.want) << c.text;
  }
  // Without a home folder a $HOME line names nothing.
  EXPECT_EQ(platform::xdg_user_dir("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "XDG_DOCUMENTS_DIR", ""), std::nullopt);
}

TEST(DocumentsFolder, FromUserDirsElseHome) {
  TempDir tmp;
  auto home = tmp.mkdir("home");
  {
    ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(documents_folder(), home / "Documents");
    tmp.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    EXPECT_EQ(documents_folder(), home / "Papiere");
  }
  {
    tmp.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (tmp / "config").string()}});
    EXPECT_EQ(documents_folder(), fs::path("/srv/docs"));
  }
  {
    ScopedEnv env({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", (tmp / "config").string()}});
    EXPECT_EQ(documents_folder(), fs::path("/srv/docs"));
  }
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/home")}) {
    ScopedEnv env({{"HOME", none}, {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(documents_folder(), std::nullopt);
    EXPECT_EQ(user_maps_folder(), std::nullopt);
    EXPECT_EQ(user_mods_folder(), std::nullopt);
    EXPECT_EQ(lobby_file_folder("map", "x"), std::nullopt);
    EXPECT_EQ(platform::local_app_data(), std::nullopt);
  }
}

TEST(DocumentsFolder, LocalAppData) {
  ScopedEnv env({{"HOME", "/home/p"}, {"XDG_DATA_HOME", std::nullopt}});
  EXPECT_EQ(platform::local_app_data(), fs::path("/home/p/.local/share"));
  ScopedEnv data({{"XDG_DATA_HOME", "/data/share"}});
  EXPECT_EQ(platform::local_app_data(), fs::path("/data/share"));
}

TEST(GameFolders, UnderDocuments) {
  ScopedEnv env({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/nonexistent-config"}});
  fs::path user = "/home/p/Documents/My Games/Ulverkin/Velmora Durnmarch";
  EXPECT_EQ(game_user_folder("/home/p/Documents"), user);
  EXPECT_EQ(user_maps_folder(), user / "maps");
  EXPECT_EQ(user_mods_folder(), user / "mods");

  struct Case {
    std::string kind, name;
    std::optional<fs::path> want;
  } cases[] = {
      {"map", "Some Map_v2", user / "maps" / "Some Map_v2"},
      {"Map", "Some Map_v2", user / "mods" / "Some Map_v2"},
      {"mod", "Cool Mod", user / "mods" / "Cool Mod"},
      {"map", "a/b", std::nullopt},
      {"map", "a\\b", std::nullopt},
      {"mod", "C:x", std::nullopt},
      {"mod", "x..y", std::nullopt},
      {"map", "..", std::nullopt},
      {"map", "", std::nullopt},
      // The folder itself, or a name the system would not keep as written.
      {"map", ".", std::nullopt},
      {"mod", ".", std::nullopt},
      {"map", std::string("a\0b", 3), std::nullopt},
      {"map", "a\nb", std::nullopt},
      {"map", std::string(256, 'a'), std::nullopt},
      {"map", std::string(255, 'a'), user / "maps" / std::string(255, 'a')},
      {"map", ".hidden", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lobby_file_folder(c.kind, c.name), c.want) << c.kind << " " << c.name;
}

// Root's environment, as a plain sudo leaves it, with a Documents folder and
// desktop settings of root's own.
struct RootsEnvironment {
  TempDir tmp;
  ScopedEnv env;
  RootsEnvironment()
      : env({{"HOME", (tmp / "root-home").string()},
             {"XDG_CONFIG_HOME", (tmp / "root-config").string()},
             {"XDG_DATA_HOME", (tmp / "root-data").string()},
             {"USER", "root"}}) {
    tmp.mkdir("root-home/Documents");
    tmp.write("root-config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (tmp / "root-docs").string() + "\"\n");
  }
};

std::string text_of(const std::optional<fs::path>& folder) { return folder ? folder->string() : "(none)"; }

// The player's folders as the launcher sees them, one a line: Documents,
// their maps, application data, home and login name.
std::string players_folders() {
  return text_of(documents_folder()) + "\n" + text_of(user_maps_folder()) + "\n" +
         text_of(platform::local_app_data()) + "\n" + text_of(platform::user_profile()) + "\n" +
         platform::login_name().value_or("(none)");
}

// Gives this process (one that has become the player) the environment root's
// launcher gives its program started again as them, from root's: "" when
// done, else why not.
std::string take_login_environment() {
  std::vector<std::string> current;
  for (char** entry = environ; *entry != nullptr; ++entry) current.emplace_back(*entry);
  auto user = platform::listed_user(testing::kNobody);
  if (!user) return "the user list has no nobody";
  const auto login = platform::login_environment(testing::kNobody, *user, current, [](const std::string& path) {
    return platform::belongs_to(path, testing::kNobody);
  });
  if (clearenv() != 0) return "the environment couldn't be cleared";
  for (const std::string& entry : login) {
    const size_t equals = entry.find('=');
    if (setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1) != 0) return "not set: " + entry;
  }
  return "";
}

TEST(PlayersFolders, StartedForThePlayerTheirsNotRootsEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
  RootsEnvironment roots;
  const passwd* listed = getpwuid(testing::kNobody);
  ASSERT_NE(listed, nullptr);
  const fs::path home = listed->pw_dir;
  const std::string theirs = testing::as_nobody([] {
    const std::string refused = take_login_environment();
    return refused.empty() ? players_folders() : refused;
  });
  EXPECT_EQ(theirs, (home / "Documents").string() + "\n" +
                        (home / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps").string() + "\n" +
                        (home / ".local/share").string() + "\n" + home.string() + "\n" + listed->pw_name);
  // Root's own launcher keeps root's folders.
  EXPECT_EQ(documents_folder(), roots.tmp / "root-docs");
  EXPECT_EQ(platform::local_app_data(), roots.tmp / "root-data");
  EXPECT_EQ(platform::login_name(), "root");
}

TEST(PlayersFolders, TheirDesktopSettingsInTheirHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player";
  RootsEnvironment roots;
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path home = tmp.mkdir("player");
  const platform::UserAccount player{"player", home};
  testing::hand_to_nobody(home);
  auto as_the_player = [&] {
    return testing::as_nobody([&] { return text_of(platform::documents_folder_of(player)); });
  };
  EXPECT_EQ(as_the_player(), (home / "Documents").string());
  tmp.write("player/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  EXPECT_EQ(as_the_player(), (home / "Papiere").string());
  // Settings the player can't read are no settings of theirs.
  fs::permissions(home / ".config/user-dirs.dirs", fs::perms::owner_read);
  EXPECT_EQ(as_the_player(), (home / "Documents").string());
}

// su without a login leaves the caller's HOME and XDG_* variables to root:
// root's own work takes none of the caller's folders for its own.
TEST(PlayersFolders, RootsOwnWorkTakesNoFolderOfTheCallersEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own folders";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path caller = tmp.mkdir("caller");
  tmp.mkdir("caller/Documents");
  tmp.write("caller/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  testing::hand_to_nobody(caller);
  const fs::path roots = tmp.mkdir("root-home");
  auto root = platform::user_account(0);
  ASSERT_TRUE(root);
  {
    ScopedEnv env({{"HOME", caller.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(documents_folder(), platform::documents_folder_of(*root));
    EXPECT_EQ(platform::user_profile(), root->home);
    EXPECT_EQ(platform::local_app_data(), root->home / ".local/share");
  }
  {
    // Root's own HOME, with the caller's desktop folders named beside it; one not there yet counts by the caller's folder above it.
    ScopedEnv env({{"HOME", roots.string()},
                   {"XDG_CONFIG_HOME", (caller / ".config").string()},
                   {"XDG_DATA_HOME", (caller / "data/share").string()}});
    EXPECT_EQ(documents_folder(), roots / "Documents");
    EXPECT_EQ(platform::local_app_data(), roots / ".local/share");
  }
  {
    // Root's own folders, there or not yet, are taken as named.
    ScopedEnv env({{"HOME", roots.string()},
                   {"XDG_CONFIG_HOME", (roots / "config").string()},
                   {"XDG_DATA_HOME", (roots / "data/share").string()}});
    tmp.write("root-home/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    EXPECT_EQ(documents_folder(), roots / "Papiere");
    EXPECT_EQ(platform::local_app_data(), roots / "data/share");
  }
}

TEST(PlayersFolders, TheUserList) {
  const passwd* listed = getpwuid(geteuid());
  ASSERT_NE(listed, nullptr);
  auto account = platform::user_account(geteuid());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, listed->pw_name);
  EXPECT_EQ(account->home, fs::path(listed->pw_dir));
  // An id nobody has: no folders at all, never root's.
  EXPECT_EQ(platform::user_account(0x7ffffff0u), std::nullopt);
}

// Why the player can't read a folder of theirs, asked by the launcher run as
// the player.
TEST(PlayersFolders, WhyAFolderCantBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the player, who is refused";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path home = tmp.mkdir("home");
  tmp.mkdir("home/Documents/maps");
  tmp.mkdir("home/Documents/closed/maps");
  tmp.mkdir("home/Documents/unlisted");
  tmp.mkdir("home/Documents/unentered");
  tmp.write("home/Documents/file", "x");
  testing::hand_to_nobody(home);
  const fs::path docs = home / "Documents";
  fs::permissions(docs / "closed", fs::perms(0600));
  fs::permissions(docs / "unlisted", fs::perms(0300));
  fs::permissions(docs / "unentered", fs::perms(0600));
  struct Case {
    fs::path folder;
    std::optional<fs::path> home;
    std::optional<std::string> why;
  } cases[] = {
      {docs / "maps", home, std::nullopt},
      {docs / "none-yet/maps", home, std::nullopt},  // the game makes it when first needed
      {tmp / "gone/Documents/maps", tmp / "gone", (tmp / "gone").string() + ": it isn't there"},
      {tmp / "gone/Documents/maps", std::nullopt, std::nullopt},  // the launcher's own user
      {docs / "closed/maps", home, (docs / "closed").string() + ": you can't open it"},
      {docs / "unlisted", home, (docs / "unlisted").string() + ": you can't read it"},
      {docs / "unentered", home, (docs / "unentered").string() + ": you can't open it"},
      {docs / "file/maps", home, (docs / "file").string() + ": it isn't a folder"},
  };
  for (const auto& c : cases) {
    const std::string why =
        testing::as_nobody([&] { return player_folder_refusal(c.folder, c.home).value_or("(none)"); });
    EXPECT_EQ(why, c.why.value_or("(none)")) << c.folder;
  }
}

// The sentence for maps that aren't listed names the maps folder once, and
// another folder only when that one is at fault.
TEST(PlayersFolders, TheUnlistedMapsSentenceNamesEachFolderOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "acts for another user to be refused";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path home = tmp.mkdir("home");
  const fs::path docs = tmp.mkdir("home/Documents");
  tmp.mkdir("home/Documents/maps");
  tmp.mkdir("home/Documents/unlisted");
  tmp.mkdir("home/Documents/unentered");
  tmp.mkdir("home/Documents/closed/maps");
  tmp.write("home/Documents/file", "x");
  testing::hand_to_nobody(home);
  fs::permissions(docs / "unlisted", fs::perms(0300));
  fs::permissions(docs / "unentered", fs::perms(0600));
  fs::permissions(docs / "closed", fs::perms(0600));
  auto said = [](const fs::path& maps, const std::string& why) {
    return "Your own maps in " + maps.string() + " aren't listed: " + why + ".";
  };
  struct Case {
    fs::path maps;
    fs::path home;
    std::optional<std::string> said;
  } cases[] = {
      {docs / "maps", home, std::nullopt},
      {docs / "unlisted", home, said(docs / "unlisted", "you can't read it")},
      {docs / "unentered", home, said(docs / "unentered", "you can't open it")},
      {docs / "file", home, said(docs / "file", "it isn't a folder")},
      {docs / "closed/maps", home, said(docs / "closed/maps", (docs / "closed").string() + ": you can't open it")},
      {tmp / "gone/Documents/maps", tmp / "gone",
       said(tmp / "gone/Documents/maps", (tmp / "gone").string() + ": it isn't there")},
  };
  // Asked as nobody, the player, one line a case.
  const std::string got = testing::as_nobody([&] {
    std::string lines;
    for (const auto& c : cases) lines += unlisted_maps_text(c.maps, c.home).value_or("(none)") + "\n";
    return lines;
  });
  std::string expected;
  for (const auto& c : cases) expected += c.said.value_or("(none)") + "\n";
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tarn
