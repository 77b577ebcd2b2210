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

uid_t owner_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_uid;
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

ManagedState state_of(ProjectRights rights) {
  ManagedState state;
  state.app.project = std::move(rights.project);
  state.app.player = std::move(rights.player);
  state.app.rights_refusal = std::move(rights.refusal);
  return state;
}

TEST(StartUpRights, TheOneOtherOwnerOnTheWayOrInsideIsWhoseRightsAreTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, uid_t>> owners;  // paths inside tmp handed to another user
    const char* link;                                   // "launcher" made a link to "elsewhere", of nobody's
    std::optional<uid_t> player;
    bool refused;
  } cases[] = {
      {"root's own, all of it", {}, nullptr, std::nullopt, false},
      {"the player's project", {{"project", kNobody}}, nullptr, kNobody, false},
      {"root's project in the player's folder", {{"holder", kNobody}}, nullptr, kNobody, false},
      {"root's project with a launcher folder handed to the player", {{"holder/project/launcher", kNobody}},
       nullptr, kNobody, false},
      {"root's project with a cache folder of the player's", {{"holder/project/launcher/cache", kNobody}}, nullptr,
       kNobody, false},
      {"root's project whose launcher is the player's link", {}, "launcher", kNobody, false},
      {"two users: the project's and its cache's", {{"holder/project", kNobody}, {"holder/project/launcher/cache", kDaemon}},
       nullptr, std::nullopt, true},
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
    EXPECT_EQ(rights.refusal.has_value(), c.refused) << rights.refusal.value_or("");
    if (c.refused) {
      EXPECT_EQ(*rights.refusal, "The launcher won't work in " + project.string() + ": " + project.string() +
                                     " belongs to nobody and " + (project / "launcher/cache").string() +
                                     " to daemon, so either could change what the other's rights reach. Give them "
                                     "to one user, or run the launcher as that user.");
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
  struct Case {
    const char* label;
    const char* folder;  // inside tmp; "holder" holds root's project
    uid_t owner;
    uint32_t mode;
    gid_t group;
    const char* access_list;  // or nullptr
    std::optional<uid_t> player;
    std::string refusal;  // its words after "The launcher won't work in {project}: "; empty when none
  } cases[] = {
      {"group write, one member", "holder", 0, 02775, kGamesGroup, nullptr, kGames, ""},
      {"group write, three members", "holder", 0, 0775, kNoGroup, nullptr, std::nullopt,
       "sync may change {holder} through its group nogroup and _apt may change {holder} through its group "
       "nogroup, so either could change what the other's rights reach. Give them to one user, or run the "
       "launcher as that user."},
      {"group write, a group the lists don't have", "holder", 0, 0775, 54321, nullptr, std::nullopt,
       "the members of group 54321 may change {holder}, and the system's lists don't name them all. Let only "
       "its owner write it, or run the launcher as its owner."},
      {"root's group may write", "holder", 0, 0775, 0, nullptr, std::nullopt, ""},
      {"group without write", "holder", 0, 0755, kNoGroup, nullptr, std::nullopt, ""},
      {"an access list's user", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx", kNobody, ""},
      {"an access list's group", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,g:60:rwx,m::rwx", kGames, ""},
      {"an access list's user, masked", "holder", 0, 0755, 0, "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x", std::nullopt,
       ""},
      {"others may write", "holder", 0, 0777, 0, nullptr, std::nullopt,
       "anyone may change {holder}, so anyone could lead its work elsewhere. Let only its owner write it, or run "
       "the launcher as its owner."},
      {"others may write, sticky, on the way", "holder", 0, 01777, 0, nullptr, std::nullopt, ""},
      {"others may write, sticky, where the work makes entries", "holder/project/launcher/cache", 0, 01777, 0,
       nullptr, std::nullopt,
       "anyone may change {cache}, so anyone could lead its work elsewhere. Let only its owner write it, or run "
       "the launcher as its owner."},
      {"group write inside the project", "holder/project/launcher", 0, 0775, kGamesGroup, nullptr, kGames, ""},
      {"the owner's own group", "holder", kGames, 0775, kGamesGroup, nullptr, kGames, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const fs::path project = make_held_project(tmp);
    const fs::path folder = tmp / c.folder;
    ASSERT_EQ(lchown(folder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.access_list != nullptr) set_access_list(folder, c.access_list);

    ProjectRights rights = resolve_project_rights(project);
    EXPECT_EQ(rights.project, project);
    EXPECT_EQ(rights.player ? std::optional<uid_t>(rights.player->uid) : std::nullopt, c.player);
    std::string expected;
    if (!c.refusal.empty()) {
      expected = "The launcher won't work in " + project.string() + ": " + c.refusal;
      for (auto [name, path] : {std::pair{"{holder}", tmp / "holder"}, {"{cache}", project / "launcher/cache"}}) {
        for (size_t at; (at = expected.find(name)) != std::string::npos;) {
          expected.replace(at, std::string(name).size(), path.string());
        }
      }
    }
    EXPECT_EQ(rights.refusal.value_or(""), expected);
  }
}

// The player may write root's folder through its group and keeps their
// project beside a project of root's there. They exchange the two while the
// launcher walks: whichever it finds, the work is the player's, since they
// could change either under it afterwards. Root's project stays as it was.
TEST(StartUpRights, ProjectsExchangedInAFolderTheGroupMayWriteAreWorkedOnAsTheGroupsMember) {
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
    }
    ASSERT_TRUE(rights.player);
    EXPECT_EQ(rights.player->uid, kGames);
    EXPECT_FALSE(rights.refusal) << *rights.refusal;
    ManagedState state = state_of(std::move(rights));
    testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
    EXPECT_EQ(muted.answer.value("ok", false), true) << muted.answer;
    EXPECT_EQ(owner_of(players / "launcher/settings.json"), kGames);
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
// read by the path alone would be root's. The launcher then works in root's
// project, but with the player's rights, so nothing of root's changes.
TEST(StartUpRights, AProjectSwappedForALinkToRootsWhileWalkedIsWorkedOnAsThePlayer) {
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
  ASSERT_TRUE(rights.player);
  EXPECT_EQ(rights.player->uid, kNobody);

  ManagedState state = state_of(std::move(rights));
  testing::Answered muted = testing::call(state, "set_muted", Json{{"names", Json::array({"Bob"})}});
  EXPECT_EQ(muted.answer.value("ok", true), false) << muted.answer;
  testing::Answered maps = testing::call(state, "refresh_maps", Json::object());
  EXPECT_EQ(maps.answer.value("ok", true), false) << maps.answer;
  EXPECT_EQ(names_in(roots / "launcher"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::read_file(roots / "launcher/settings.json"), "{}");
}

// The clean-up beside the window's start works with the rights the commands
// take: a staging folder of the player's, with our mark, that holds a folder
// and file of root's, loses only what the player could remove.
TEST(StartUpRights, TheCleanUpAtStartWorksWithThePlayersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "only root acts for another user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path maps = tmp.mkdir("maps");
  const fs::path staging = maps / ".Map.part-0123456789abcdef";
  tmp.write("maps/.Map.part-0123456789abcdef/.tarn-staging", "Kestrune launcher: staging folder\n");
  tmp.write("maps/.Map.part-0123456789abcdef/work/theirs.txt", "the player's");
  testing::hand_to_nobody(maps);
  tmp.write("maps/.Map.part-0123456789abcdef/roots/secret.txt", "root's");

  App app;
  app.player = platform::user_identity(kNobody, kNoGroup);
  uint32_t worked_as = 0;
  auto done = start_clean_up(app, [&] {
    worked_as = platform::thread_identity().uid;
    remove_abandoned_staging(maps);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(worked_as, kNobody);
  EXPECT_EQ(testing::read_file(staging / "roots/secret.txt"), "root's");
  EXPECT_EQ(names_in(staging), std::vector<std::string>{"roots"});

  // Every command refused: nothing is cleaned up either.
  app.rights_refusal = "refused";
  bool ran = false;
  auto skipped = start_clean_up(app, [&] { ran = true; });
  ASSERT_EQ(skipped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarn
