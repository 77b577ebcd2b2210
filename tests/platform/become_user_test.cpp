// The environment of a login as the player, made from root's: what passes,
// what comes from the user list, and what is kept only where it is theirs.
#include "platform/become_user.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace tarn::platform {
namespace {

TEST(LoginEnvironment, KeepsWhatTheLauncherNeedsAndOnlyThePlayersOwnFolders) {
  const ListedUser player{"ann", "/home/ann", 1000};
  const std::set<std::string> theirs = {"/run/user/1000", "/home/ann/.config", "/run/user/1000/bus"};
  auto is_theirs = [&](const std::string& path) { return theirs.count(path) > 0; };
  const std::vector<std::string> roots = {
      "HOME=/root",
      "USER=root",
      "LOGNAME=root",
      "SUDO_USER=ann",
      "SECRET_TOKEN=root only",
      "XAUTHORITY=/root/.Xauthority",
      "PATH=/usr/bin:/bin",
      "LANG=de_DE.UTF-8",
      "LC_TIME=C",
      "TERM=xterm",
      "DISPLAY=:0",
      "WAYLAND_DISPLAY=wayland-0",
      "TARN_SERVER=https://example.invalid",
      "UBSAN_OPTIONS=print_stacktrace=1",
      "LD_PRELOAD=/root/evil.so",
      "XDG_RUNTIME_DIR=/run/user/0",
      "XDG_CONFIG_HOME=/home/ann/.config",
      "XDG_DATA_HOME=/root/.local/share",
      "XDG_CACHE_HOME=relative/cache",
      "XDG_DATA_DIRS=/usr/share",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus,guid=abc",
  };
  const std::vector<std::string> expected = {
      "HOME=/home/ann",
      "USER=ann",
      "LOGNAME=ann",
      "XDG_RUNTIME_DIR=/run/user/1000",
      "PATH=/usr/bin:/bin",
      "LANG=de_DE.UTF-8",
      "LC_TIME=C",
      "TERM=xterm",
      "DISPLAY=:0",
      "WAYLAND_DISPLAY=wayland-0",
      "TARN_SERVER=https://example.invalid",
      "UBSAN_OPTIONS=print_stacktrace=1",
      "XDG_CONFIG_HOME=/home/ann/.config",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus,guid=abc",
  };
  EXPECT_EQ(login_environment(1000, player, roots, is_theirs), expected);
}

TEST(LoginEnvironment, ABusOrRuntimeFolderNotTheirsIsLeftOut) {
  const ListedUser player{"ann", "/home/ann", 1000};
  // Everything below their runtime folder is theirs: the forms below are left out for their form.
  auto theirs = [](const std::string& path) { return path.starts_with("/run/user/1000"); };
  struct Case {
    const char* address;
  } cases[] = {{"unix:path=/run/user/0/bus"}, {"unix:abstract=/tmp/dbus-x"}, {"tcp:host=127.0.0.1,port=1"},
               {"unix:path=/run/user/1000/bus;unix:path=/tmp/other"}, {"unix:path=relative"},
               {"unix:path=/run/user/1000/%62us"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto env = login_environment(1000, player, {std::string("DBUS_SESSION_BUS_ADDRESS=") + c.address}, theirs);
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/ann", "USER=ann", "LOGNAME=ann",
                                             "XDG_RUNTIME_DIR=/run/user/1000"}));
  }
}

// The display key passes only where it is theirs, as the XDG folders do: su
// from the player's own session leaves the key of their display.
TEST(LoginEnvironment, TheDisplayKeyPassesOnlyWhereItIsTheirs) {
  const ListedUser player{"ann", "/home/ann", 1000};
  auto theirs = [](const std::string& path) { return path.starts_with("/home/ann/"); };
  struct Case {
    const char* key;
    bool passes;
  } cases[] = {{"/home/ann/.Xauthority", true}, {"/root/.Xauthority", false}, {"home/ann/.Xauthority", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto env = login_environment(1000, player, {std::string("XAUTHORITY=") + c.key}, theirs);
    EXPECT_EQ(std::find(env.begin(), env.end(), std::string("XAUTHORITY=") + c.key) != env.end(), c.passes);
  }
}

// The mark of the program started again as the player counts only where it
// names the user it runs as (never root), and goes from the environment.
TEST(StartedAgainMark, CountsOnlyForTheUserItRunsAsAndIsTakenOut) {
  const std::string own = std::to_string(getuid());
  for (const std::string& mark : {own, std::string("0"), std::string("4294967295"), std::string("x"), std::string("")}) {
    SCOPED_TRACE(mark);
    ASSERT_EQ(setenv("TARN_STARTED_AGAIN_FOR", mark.c_str(), 1), 0);
    EXPECT_EQ(take_started_again_mark(), mark == own && getuid() != 0);
    EXPECT_EQ(getenv("TARN_STARTED_AGAIN_FOR"), nullptr);
  }
  EXPECT_FALSE(take_started_again_mark());
}

}  // namespace
}  // namespace tarn::platform
