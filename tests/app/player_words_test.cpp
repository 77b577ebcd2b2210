// The launcher's words where root started it again as the player (App's
// works_for): asked of App alone, as root or not, with no change of user.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/startup.hpp"
#include "game/game_folders.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(PlayerWords, TheWindowSaysWhetherTheDisplayRefusesThePlayerOrThereIsNone) {
  App app;
  app.works_for = "ann";
  const std::string run_as = " Run the launcher as ann, in their own session.";
  struct Case {
    std::optional<fs::path> project;
    bool display_named;
    std::string said;
  } cases[] = {
      {"/srv/kestrune", true,
       "The launcher works for ann in /srv/kestrune, as that project is theirs, but the display refuses ann's "
       "programs." + run_as},
      {"/srv/kestrune", false,
       "The launcher works for ann in /srv/kestrune, as that project is theirs, but there is no display to show "
       "it on." + run_as},
      {std::nullopt, false,
       "The launcher works for ann, as that project is theirs, but there is no display to show it on." + run_as},
  };
  for (const auto& c : cases) {
    app.project = c.project;
    EXPECT_EQ(display_refuses_text(app, c.display_named), c.said);
  }
}

// A player whose home isn't there has no maps folder to read: said only
// where the launcher works for them, not to a user who started it themselves.
TEST(PlayerWords, AMissingHomeIsSaidOnlyToThePlayerTheLauncherWorksFor) {
  TempDir tmp;
  const fs::path home = tmp / "gone";
  ScopedEnv env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
  App app;
  EXPECT_EQ(unlisted_maps_text(app), std::nullopt);
  app.works_for = "ann";
  EXPECT_EQ(unlisted_maps_text(app), "Your own maps in " +
                                         (home / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps").string() +
                                         " aren't listed: " + home.string() + ": it isn't there.");
}

}  // namespace
}  // namespace tarn
