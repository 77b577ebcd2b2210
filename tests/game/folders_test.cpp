// The player's Documents folder and the game's folders under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "game/game_folders.hpp"
#include "platform/known_folders.hpp"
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

}  // namespace
}  // namespace tarn
