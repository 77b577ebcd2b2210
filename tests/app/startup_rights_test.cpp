// Whose rights the launcher takes, run as root, comes from one walk to the
// project: every folder and link on the way and the folders it works in
// inside. A swap on the way while it walks can't leave it with root's rights
// in a folder another user can change.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/startup.hpp"
#include "core/json.hpp"
#include "support/dispatch_call.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::kNoGroup;
using testing::names_in;
using testing::TempDir;

constexpr uid_t kDaemon = 1;  // a second user besides nobody
// The system's "games" group holds its one user alone; "nogroup" is the own
// group of nobody and of others (Debian's base users).
constexpr uid_t kGames = 5;
constexpr gid_t kGamesGroup = 60;

// Skips unless the user list holds the base users the tables below rely on.
bool base_users_listed() {
  const passwd* games = getpwuid(kGames);
  const group* listed = getgrgid(kGamesGroup);
  return games != nullptr && games->pw_gid == kGamesGroup && listed != nullptr &&
         (listed->gr_mem == nullptr || listed->gr_mem[0] == nullptr) && getpwuid(kNobody) != nullptr &&
         getpwuid(kNobody)->pw_gid == kNoGroup && getpwuid(4) != nullptr && getpwuid(4)->pw_gid == kNoGroup;
}

// Gives PATH the access list TEXT ("u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx").
void set_access_list(const fs::path& path, const char* text) {
  acl_t list = acl_from_text(text);
  ASSERT_NE(list, nullptr) << text;
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, list), 0) << path << ": " << text;
  acl_free(list);
}

void hand_to(const fs::path& path, uid_t uid) { ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path; }

// Root's project at holder/project in TMP, with its cache folder, all of it
// open to look in.
fs::path make_held_project(const TempDir& tmp) {
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path project = tmp.make_project("holder/project");
  tmp.mkdir("holder/project/launcher/cache");
  return project;
}

ManagedState state_of(ProjectRights rights) { return make_managed_state(std::move(rights), nullptr); }

// "{holder}", "{project}" and "{cache}" in TEXT put in their place.
std::string with_paths(std::string text, const fs::path& tmp, const fs::path& project) {
  for (auto [name, path] : {std::pair{"{holder}", tmp / "holder"}, {"{elsewhere}", tmp / "elsewhere"}, {"{project}", project},
                            {"{cache}", project / "launcher/cache"}}) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::string(name).size(), path.string());
  }
  return text;
}

// The work is the project folder's owner's: the player where that is
// another user, root's own where it is root. Anyone else who can change a
// folder on the way or inside leaves no one's rights to take.
TEST(StartUpRights, TheProjectsOwnerIsWhoseRightsAreTakenAndNoOneElseMayChangeAFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, uid_t>> owners;  // paths inside tmp handed to another user
    const char* link;  // "launcher" made a link of nobody's to "elsewhere", root's or ("theirs") nobody's
    std::optional<uid_t> player;
    std::string refusal;  // its words after "The launcher won't work in {project}: "; empty when none
  } cases[] = {
      {"root's own, all of it", {}, nullptr, std::nullopt, ""},
      {"the player's project", {{"project", kNobody}}, nullptr, kNobody, ""},
      {"the player's project in the player's folder", {{"holder", kNobody}, {"project", kNobody}}, nullptr, kNobody,
       ""},
      {"root's project in the player's folder", {{"holder", kNobody}}, nullptr, std::nullopt,
       "it belongs to root, but {holder} belongs to nobody, so nobody could lead root's work elsewhere. Let only "
       "root change it."},
      {"root's project with a launcher folder handed to the player", {{"holder/project/launcher", kNobody}},
       nullptr, std::nullopt,
       "it belongs to root, but {project}/launcher belongs to nobody, so nobody could lead root's work elsewhere. "
       "Let only root change it."},
      {"root's project with a cache folder of the player's", {{"holder/project/launcher/cache", kNobody}}, nullptr,
       std::nullopt,
       "it belongs to root, but {cache} belongs to nobody, so nobody could lead root's work elsewhere. Let only "
       "root change it."},
      // Only root can change a link in root's folder, whoever owns it: where it leads counts.
      {"root's project whose launcher is the player's link to root's folder", {}, "launcher", std::nullopt, ""},
      {"root's project whose launcher is the player's link to their folder", {{"elsewhere", kNobody}}, "launcher",
       std::nullopt,
       "it belongs to root, but {elsewhere} belongs to nobody, so nobody could lead root's work elsewhere. Let only "
       "root change it."},
      {"two users: the project's and its cache's", {{"holder/project", kNobody}, {"holder/project/launcher/cache", kDaemon}},
       nullptr, std::nullopt,
       "{project} belongs to nobody and {cache} to daemon, so either could change what the other's rights reach. "
       "Give them to one user, or run the launcher as that user."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path project = make_held_project(tmp);
    tmp.mkdir("elsewhere");
    if (c.link != nullptr) {
      fs::remove_all(project / c.link);
      fs::create_symlink(tmp / "elsewhere", project / c.link);
      hand_to(project / c.link, kNobody);
    }
    for (const auto& [inside, uid] : c.owners) {
      const fs::path path = std::string(inside) == "project" ? project : tmp / inside;
      hand_to(path, uid);
    }
    ProjectRights rights = resolve_project_rights(project);
    EXPECT_EQ(rights.project, project);
    EXPECT_EQ(rights.player ? std::optional<uid_t>(rights.player->uid) : std::nullopt, c.player);
    const std::string expected =
        c.refusal.empty() ? "" : "The launcher won't work in " + project.string() + ": " + with_paths(c.refusal, tmp.path(), project);
    EXPECT_EQ(rights.refusal.value_or(""), expected);
    if (!c.refusal.empty()) {
      // Every command is refused in those words, before it touches anything.
      ManagedState state = state_of(std::move(rights));
      testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
      EXPECT_TRUE(muted.refused);
      EXPECT_EQ(muted.refusal, *state.app.rights_refusal);
      EXPECT_FALSE(fs::exists(project / "launcher/settings.json"));
    }
  }
}

// Whoever may change a folder counts, not only its owner: a group that may
// write it, a user or group its access list names, anyone where others may
// write. A sticky folder the walk only passes through lets no one but an
// entry's owner rename that entry; where the work makes entries, it doesn't
// help.
TEST(StartUpRights, WhoeverMayChangeAFolderCountsNotOnlyItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  if (!base_users_listed()) GTEST_SKIP() << "the user list lacks Debian's base users";
  // Root's own project: CLAUSE names the one other user WHO.
  auto roots = [](const std::string& clause, const std::string& who) {
    return "it belongs to root, but " + clause + ", so " + who + " could lead root's work elsewhere. Let only root "
                                                                 "change it.";
  };
  struct Case {
    const char* label;
    const char* folder;  // inside tmp; "holder" holds the project
    uid_t owner;
    uint32_t mode;
    gid_t group;
    const char* access_list;  // or nullptr
    uid_t project_owner;
    std::optional<uid_t> player;
    std::string refusal;  // its words after "The launcher won't work in {project}: "; empty when none
  } cases[] = {
      {"group write, one member, the member's project", "holder", 0, 02775, kGamesGroup, nullptr, kGames, kGames, ""},
      // Root's own work takes no group but root's, whoever its members are.
      {"group write, one member, root's project", "holder", 0, 02775, kGamesGroup, nullptr, 0, std::nullopt,
       "it belongs to root, but {holder} is not root's alone: its group games may change it, so any member of "
       "games could lead root's work elsewhere. Let only root change it."},
      {"group write, three members", "holder", 0, 0775, kNoGroup, nullptr, kNobody, std::nullopt,
       "sync may change {holder} through its group nogroup and _apt may change {holder} through its group "
       "nogroup, so either could change what the other's rights reach. Give them to one user, or run the "
       "launcher as that user."},
      {"group write, a group the lists don't have", "holder", 0, 0775, 54321, nullptr, kNobody, std::nullopt,
       "the members of group 54321 may change {holder}, and the system's lists don't name them all. Let only "
       "its owner write it, or run the launcher as its owner."},
      {"group write, a group the lists don't have, root's project", "holder", 0, 0775, 54321, nullptr, 0,
       std::nullopt,
       "it belongs to root, but {holder} is not root's alone: its group 54321 may change it, so any member of "
       "54321 could lead root's work elsewhere. Let only root change it."},
      {"root's group may write", "holder", 0, 0775, 0, nullptr, 0, std::nullopt, ""},
      {"group without write", "holder", 0, 0755, kNoGroup, nullptr, 0, std::nullopt, ""},
      {"an access list's user, their project", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx",
       kNobody, kNobody, ""},
      {"an access list's user, root's project", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx", 0,
       std::nullopt, roots("nobody may change {holder} through its access list", "nobody")},
      {"an access list's group", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,g:60:rwx,m::rwx", kGames, kGames, ""},
      {"an access list's user, masked", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x", 0,
       std::nullopt, ""},
      {"others may write", "holder", 0, 0777, 0, nullptr, kNobody, std::nullopt,
       "anyone may change {holder}, so anyone could lead its work elsewhere. Let only its owner write it, or run "
       "the launcher as its owner."},
      {"others may write, root's project", "holder", 0, 0777, 0, nullptr, 0, std::nullopt,
       "anyone may change {holder}, so anyone could lead its work elsewhere. Let only root change it."},
      {"others may write, sticky, on the way", "holder", 0, 01777, 0, nullptr, 0, std::nullopt, ""},
      {"others may write, sticky, where the work makes entries", "holder/project/launcher/cache", 0, 01777, 0,
       nullptr, 0, std::nullopt,
       "anyone may change {cache}, so anyone could lead its work elsewhere. Let only root change it."},
      {"group write inside the player's project", "holder/project/launcher", 0, 0775, kGamesGroup, nullptr, kGames,
       kGames, ""},
      {"the owner's own group", "holder", kGames, 0775, kGamesGroup, nullptr, kGames, kGames, ""},
      {"another's folder on the way to root's project", "holder", kGames, 0755, kGamesGroup, nullptr, 0,
       std::nullopt, roots("{holder} belongs to games", "games")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path project = make_held_project(tmp);
    const fs::path folder = tmp / c.folder;
    ASSERT_EQ(lchown(folder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.access_list != nullptr) set_access_list(folder, c.access_list);
    if (c.project_owner != 0) {
      ASSERT_EQ(lchown(project.c_str(), c.project_owner, static_cast<gid_t>(-1)), 0);
    }

    ProjectRights rights = resolve_project_rights(project);
    EXPECT_EQ(rights.project, project);
    EXPECT_EQ(rights.player ? std::optional<uid_t>(rights.player->uid) : std::nullopt, c.player);
    std::string expected;
    if (!c.refusal.empty()) {
      expected = "The launcher won't work in " + project.string() + ": " + with_paths(c.refusal, tmp.path(), project);
    }
    EXPECT_EQ(rights.refusal.value_or(""), expected);
  }
}

// Root over its own project is judged at the start as far as a user's start
// looks: the steps up to "/" and the folders the launcher works in, with
// what will be made in them (their default access lists). Deeper folders of
// the launcher's, play, releases and engines trees cost the start nothing:
// the work checks them where it acts (root_work_test).
TEST(StartUpRights, RootsOwnStartLooksNoDeeperThanTheWorkFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  if (!base_users_listed()) GTEST_SKIP() << "the user list lacks Debian's base users";
  struct Case {
    const char* label;
    const char* folder;  // inside the project, made by the test
    uint32_t mode;
    gid_t group;
    const char* access_list;   // or nullptr
    const char* default_list;  // or nullptr
    std::string refusal;       // after "The launcher won't work in {project}: "; empty when none
  } cases[] = {
      {"all root's", "launcher/cache/maps/yours", 0755, 0, nullptr, nullptr, ""},
      {"the launcher folder's default list for what will be made", "launcher", 0755, 0, nullptr,
       "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx",
       "it belongs to root, but nobody may change {project}/launcher through its access list, so nobody could "
       "lead root's work elsewhere. Let only root change it."},
      {"the sessions folder a group may write", "play/sessions", 02775, kGamesGroup, nullptr, nullptr,
       "it belongs to root, but {project}/play/sessions is not root's alone: its group games may change it, so "
       "any member of games could lead root's work elsewhere. Let only root change it."},
      {"a previews folder a group may write, left to the work", "launcher/cache/maps", 02775, kGamesGroup, nullptr,
       nullptr, ""},
      {"an engine's folder a group may write, left to the work", "engines/eng", 02775, kGamesGroup, nullptr, nullptr,
       ""},
      {"a deep folder its access list lets another write, left to the work", "play/sessions/old", 0755, 0,
       "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx", nullptr, ""},
      {"a deep default list, left to the work", "releases/old", 0755, 0, nullptr,
       "u::rwx,g::r-x,o::r-x,g:60:rwx,m::rwx", ""},
      {"anyone, deep down, left to the work", "engines/eng/download", 0777, 0, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path project = make_held_project(tmp);
    const fs::path folder = project / c.folder;
    fs::create_directories(folder);
    ASSERT_EQ(lchown(folder.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.access_list != nullptr) set_access_list(folder, c.access_list);
    if (c.default_list != nullptr) {
      acl_t list = acl_from_text(c.default_list);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, list), 0);
      acl_free(list);
    }
    ProjectRights rights = resolve_project_rights(project);
    EXPECT_FALSE(rights.player);
    const std::string expected =
        c.refusal.empty() ? "" : "The launcher won't work in " + project.string() + ": " + with_paths(c.refusal, tmp.path(), project);
    EXPECT_EQ(rights.refusal.value_or(""), expected);
  }
}

// The player may write root's folder through its group and keeps their
// project beside a project of root's there. They exchange the two while the
// launcher walks: where the walk meets the player's project the work is
// theirs, and where it meets root's, whose folder they can change, every
// command is refused. Root's project stays as it was.
TEST(StartUpRights, ProjectsExchangedInAFolderTheGroupMayWriteAreNeverWorkedOnAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  if (!base_users_listed()) GTEST_SKIP() << "the user list lacks Debian's base users";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path shared = tmp.mkdir("shared");
  ASSERT_EQ(lchown(shared.c_str(), 0, kGamesGroup), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
  const fs::path roots = tmp.make_project("shared/roots");
  tmp.write("shared/roots/launcher/settings.json", "{}");
  const fs::path players = tmp.make_project("shared/players");
  for (const auto& entry : fs::recursive_directory_iterator(players)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kGames, kGamesGroup), 0);
  }
  ASSERT_EQ(lchown(players.c_str(), kGames, kGamesGroup), 0);

  for (bool exchange : {false, true}) {
    SCOPED_TRACE(exchange ? "exchanged while walked" : "as it is");
    bool exchanged = false;
    auto exchange_projects = [&] {
      return renameat2(AT_FDCWD, roots.c_str(), AT_FDCWD, players.c_str(), RENAME_EXCHANGE) == 0;
    };
    // The walk to the player's project meets root's, and the player puts
    // theirs back before the first command.
    ProjectRights rights = resolve_project_rights(players, [&] {
      if (exchange && !exchanged) exchanged = exchange_projects();
    });
    ASSERT_EQ(exchanged, exchange);
    if (exchanged) {
      ASSERT_TRUE(exchange_projects());
      EXPECT_FALSE(rights.player);
      ASSERT_TRUE(rights.refusal);
      ManagedState state = state_of(std::move(rights));
      testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
      EXPECT_TRUE(muted.refused);
    } else {
      ASSERT_TRUE(rights.player);
      EXPECT_EQ(rights.player->uid, kGames);
      EXPECT_FALSE(rights.refusal) << *rights.refusal;
    }
    EXPECT_EQ(testing::read_file(roots / "launcher/settings.json"), "{}");
  }
}

// Every command refused: the cache scheme serves nothing either, so no
// request reads the project's files with root's rights.
TEST(StartUpRights, TheCacheSchemeServesNothingWhereEveryCommandIsRefused) {
  TempDir tmp;
  App app;
  app.project = tmp.make_project();
  EXPECT_EQ(served_cache_folder(app), app.project.value() / "launcher/cache");
  app.rights_refusal = "refused";
  EXPECT_EQ(served_cache_folder(app), std::nullopt);
}

TEST(StartUpRights, TheProjectIsKeptByItsRealPathAndTestedWhereTheWalkLed) {
  TempDir tmp;
  const fs::path project = tmp.make_project("real/project");
  fs::create_symlink(tmp / "real", tmp / "named");
  EXPECT_EQ(resolve_project_rights(tmp / "named/project").project, project);
  EXPECT_EQ(resolve_project_rights(tmp / "named/../real/project").project, project);
  tmp.mkdir("not-a-project/launcher");
  EXPECT_FALSE(resolve_project_rights(tmp / "not-a-project").project);
  EXPECT_FALSE(resolve_project_rights(tmp / "missing").project);
  // A link that names itself ends the walk.
  fs::create_symlink(tmp / "loop", tmp / "loop");
  EXPECT_FALSE(resolve_project_rights(tmp / "loop").project);
}

// The player swaps their project for their link to a project of root's while
// the launcher walks to it, before the walk reaches the project: an owner
// read by the path alone would be root's. The walk ends in root's project,
// through the player's folder and link, so every command is refused and
// nothing of root's changes.
TEST(StartUpRights, AProjectSwappedForALinkToRootsWhileWalkedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path players = tmp.mkdir("player");
  tmp.make_project("player/project");
  testing::hand_to_nobody(players);
  const fs::path roots = tmp.make_project("roots-project");
  tmp.write("roots-project/launcher/settings.json", "{}");
  fs::create_symlink(roots, players / "lure");
  hand_to(players / "lure", kNobody);

  bool swapped = false;
  ProjectRights rights = resolve_project_rights(players / "project", [&] {
    if (swapped) return;
    // The walk has just passed the player's folder: swap its project for the link.
    swapped = renameat2(AT_FDCWD, (players / "project").c_str(), AT_FDCWD, (players / "lure").c_str(),
                        RENAME_EXCHANGE) == 0;
  });
  ASSERT_TRUE(swapped);
  EXPECT_EQ(rights.project, roots);
  EXPECT_FALSE(rights.player);
  EXPECT_EQ(rights.refusal.value_or(""), "The launcher won't work in " + roots.string() + ": it belongs to root, but " +
                                             players.string() +
                                             " belongs to nobody, so nobody could lead root's work elsewhere. Let "
                                             "only root change it.");

  ManagedState state = state_of(std::move(rights));
  testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
  EXPECT_TRUE(muted.refused);
  testing::Answered maps = testing::call(state, "refresh_maps", Json::object());
  EXPECT_TRUE(maps.refused);
  EXPECT_EQ(names_in(roots / "launcher"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::read_file(roots / "launcher/settings.json"), "{}");
}

// The clean-up beside the window's start runs on the command pool, and not
// at all where every command is refused.
TEST(StartUpRights, TheCleanUpAtStartRunsUnlessEveryCommandIsRefused) {
  TempDir tmp;
  const fs::path maps = tmp.mkdir("maps");
  tmp.write("maps/.Map.part-0123456789abcdef/.tarn-staging", "Kestrune launcher: staging folder\n");
  tmp.write("maps/.Map.part-0123456789abcdef/work/left.txt", "left behind");

  App app;
  auto done = start_clean_up(app, [&] { remove_abandoned_staging(maps); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(names_in(maps), std::vector<std::string>{});

  app.rights_refusal = "refused";
  bool ran = false;
  auto skipped = start_clean_up(app, [&] { ran = true; });
  ASSERT_EQ(skipped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(ran);
}

// Root over a player's project in this process (rather than started again
// as them): every command is refused, so none runs with root's rights there.
TEST(StartUpRights, AStateThatWouldHaveToBecomeThePlayerRefusesEveryCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path project = tmp.make_project("players");
  testing::hand_to_nobody(project);
  ManagedState state = make_managed_state(project, nullptr);
  EXPECT_EQ(state.app.rights_refusal.value_or(""),
            "The launcher must run as nobody to work in " + project.string() + ".");
  testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
  EXPECT_TRUE(muted.refused);
  EXPECT_FALSE(fs::exists(project / "launcher/settings.json"));
}

}  // namespace
}  // namespace tarn
