// Root working in its own project relies only on what root alone can change:
// the files it reads as instructions or runs as well as the folders, and
// every folder a manifest names for the game's log, replays or program,
// wherever it is. Another user who could change one of them could lead
// root's work elsewhere: every command that relies on it is refused in words
// that name it and who can change it, and nothing is run or written as root.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "app/startup.hpp"
#include "core/json.hpp"
#include "fakes/fake_game/fake_game.hpp"
#include "support/dispatch_call.hpp"
#include "support/other_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::TempDir;

constexpr gid_t kGamesGroup = 60;     // Debian's "games": its one user alone
constexpr gid_t kUnlistedGroup = 54321;  // a group no list names, nor any member of it

void hand_to(const fs::path& path, uid_t uid, gid_t gid) { ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path; }

void set_access_list(const fs::path& path, const char* text) {
  acl_t list = acl_from_text(text);
  ASSERT_NE(list, nullptr) << text;
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, list), 0) << path << ": " << text;
  acl_free(list);
}

// Root's project at tmp/project, its engine "k" the fake game at
// engines/k/game, logging to logs/k and keeping replays in replays; the
// game records how it was started at tmp/record.json.
struct RootsProject {
  TempDir tmp;
  fs::path project;
  fs::path record;

  RootsProject() {
    fs::permissions(tmp.path(), fs::perms(0755));
    project = tmp.make_project("project");
    record = tmp.path() / "record.json";
    testing::copy_fake_game(project / "engines/k/game");
    write_manifest(project / "engines/k/game");
  }

  // With DOWNLOAD, a download of a zip already at hand, unpacked into engines/k/app.
  void write_manifest(const fs::path& program, bool download = false) const {
    Json manifest = {
        {"manifest_version", 1},
        {"id", "k"},
        {"name", "Kestrune"},
        {"exe", program.string()},
        {"env", {{"TARN_FAKE_GAME_RECORD", record.string()}}},
        {"replays", {{"dir", "{project}/replays"}, {"ext", "VLDMReplay"}}},
        {"launch", {{"menu", {{"log", "{project}/logs/k/game_{stamp}.log"}, {"args", {"/log", "{log}"}}}}}},
    };
    if (download) {
      manifest["source"] = {{"kind", "zip"},
                            {"folder", "{project}/engines/k"},
                            {"url", "file:///nowhere/k.zip"},
                            {"sha256", std::string(64, 'a')}};
    }
    tmp.write("project/launcher/engines/k.json", manifest.dump(2));
  }

  // The game's logs anywhere in tmp, links not followed (one written
  // through a link lands where it leads, which is in tmp too).
  std::vector<std::string> logs() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("game_") && !entry.is_symlink()) found.push_back(entry.path().string());
    }
    return found;
  }
};

// "{project}" and "{tmp}" put in their place.
std::string with_paths(std::string text, const RootsProject& p) {
  for (auto [name, path] : {std::pair{"{project}", p.project}, {"{tmp}", p.tmp.path()}}) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::string(name).size(), path.string());
  }
  return text;
}

// A log's stamp as "{stamp}": it is the moment of the launch.
std::string stamp_hidden(const std::string& text) {
  return std::regex_replace(text, std::regex("game_[0-9]{8}-[0-9]{6}\\.log"), "game_{stamp}.log");
}

// The act's refusal of PATH, where nobody can change a step: WHY says which.
std::string won_t_use(const std::string& path, const std::string& why) {
  return "The launcher won't use " + path + ": " + why + ", so nobody could lead root's work elsewhere. Let only "
         "root change it.";
}

TEST(RootWork, WhatRootsWorkReadsRunsOrWritesIsRootsAloneWhereverItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's own work is judged so";
  if (getgrgid(kUnlistedGroup) != nullptr) GTEST_SKIP() << "the group meant to be unlisted is listed";
  const Json menu = {{"config", {{"engine", "k"}, {"kind", "menu"}}}, {"session", ""}};
  struct Case {
    const char* label;
    std::function<void(RootsProject&)> change;
    std::string start_refusal;   // every command's, from the start
    std::string launch_refusal;  // the launch's own; both empty: the game runs
    const char* list = nullptr;  // a list command refused in the launch's words
  } cases[] = {
      {"all root's", [](RootsProject&) {}, "", ""},
      {"a manifest of another user's",
       [](RootsProject& p) { hand_to(p.project / "launcher/engines/k.json", kNobody, 0); },
       "", won_t_use("{project}/launcher/engines/k.json", "{project}/launcher/engines/k.json belongs to nobody")},
      {"a manifest its access list lets another user write",
       [](RootsProject& p) {
         set_access_list(p.project / "launcher/engines/k.json", "u::rw-,g::r--,o::r--,u:65534:rw-,m::rw-");
       },
       "",
       won_t_use("{project}/launcher/engines/k.json",
                 "nobody may change {project}/launcher/engines/k.json through its access list")},
      {"the engine's program of another user's",
       [](RootsProject& p) { hand_to(p.project / "engines/k/game", kNobody, 0); },
       "", won_t_use("{project}/engines/k/game", "{project}/engines/k/game belongs to nobody")},
      {"the engine's program its group may write",
       [](RootsProject& p) {
         hand_to(p.project / "engines/k/game", 0, kGamesGroup);
         fs::permissions(p.project / "engines/k/game", fs::perms(0775));
       },
       "",
       "The launcher won't use {project}/engines/k/game: {project}/engines/k/game is not root's alone: its group "
       "games may change it, so any member of games could lead root's work elsewhere. Let only root change it."},
      {"the engine's folder a group with no listed member may write",
       [](RootsProject& p) {
         hand_to(p.project / "engines/k", 0, kUnlistedGroup);
         fs::permissions(p.project / "engines/k", fs::perms(0775));
       },
       "",
       "The launcher won't use {project}/engines/k/game: {project}/engines/k is not root's alone: its group 54321 "
       "may change it, so any member of 54321 could lead root's work elsewhere. Let only root change it."},
      {"a program outside the project, in another user's folder",
       [](RootsProject& p) {
         const fs::path theirs = p.tmp.mkdir("theirs");
         p.write_manifest(testing::copy_fake_game(theirs / "game"));
         hand_to(theirs, kNobody, 0);
       },
       "",
       "The launcher won't use {tmp}/theirs/game: {tmp}/theirs belongs to nobody, so nobody could lead root's work "
       "elsewhere. Let only root change it."},
      {"a logs folder anyone may write",
       [](RootsProject& p) { fs::permissions(p.tmp.mkdir("project/logs/k"), fs::perms(0777)); }, "",
       "The launcher won't use {project}/logs/k/game_{stamp}.log: anyone may change {project}/logs/k, so anyone "
       "could lead its work elsewhere. Let only root change it.",
       "logs"},
      {"a link planted in a logs folder anyone may write, to root's folder",
       [](RootsProject& p) {
         fs::permissions(p.tmp.mkdir("project/logs"), fs::perms(0777));
         fs::create_directory_symlink(p.tmp.mkdir("roots"), p.project / "logs/k");
         hand_to(p.project / "logs/k", kNobody, kNobody);
       },
       "",
       "The launcher won't use {project}/logs/k/game_{stamp}.log: anyone may change {project}/logs, so anyone "
       "could lead its work elsewhere. Let only root change it.",
       "logs"},
      {"a logs folder that is a link to another user's folder",
       [](RootsProject& p) {
         p.tmp.mkdir("project/logs");
         const fs::path theirs = p.tmp.mkdir("theirs");
         hand_to(theirs, kNobody, kNobody);
         fs::create_directory_symlink(theirs, p.project / "logs/k");
       },
       "",
       "The launcher won't use {project}/logs/k/game_{stamp}.log: {tmp}/theirs belongs to nobody, so nobody could "
       "lead root's work elsewhere. Let only root change it.",
       "logs"},
      {"a logs folder a group with no listed member may write",
       [](RootsProject& p) {
         const fs::path logs = p.tmp.mkdir("project/logs");
         hand_to(logs, 0, kUnlistedGroup);
         fs::permissions(logs, fs::perms(0775));
       },
       "",
       "The launcher won't use {project}/logs/k/game_{stamp}.log: {project}/logs is not root's alone: its group "
       "54321 may change it, so any member of 54321 could lead root's work elsewhere. Let only root change it.",
       "logs"},
      {"a replays folder of another user's, with their link to a replay of root's",
       [](RootsProject& p) {
         const fs::path replays = p.tmp.mkdir("project/replays");
         fs::create_symlink(p.tmp.write("roots.VLDMReplay", "root's"), replays / "lure.VLDMReplay");
         hand_to(replays / "lure.VLDMReplay", kNobody, kNobody);
         hand_to(replays, kNobody, kNobody);
       },
       "",
       "The launcher won't use {project}/replays: {project}/replays belongs to nobody, so nobody could lead root's "
       "work elsewhere. Let only root change it.",
       "replays"},
      {"a link of another user's in root's folder, to root's folder",
       [](RootsProject& p) {
         fs::create_directory_symlink(p.tmp.mkdir("shared"), p.project / "engines/k/shared");
         hand_to(p.project / "engines/k/shared", kNobody, kNobody);
       },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RootsProject p;
    c.change(p);
    ManagedState state = make_managed_state(p.project, nullptr);
    ASSERT_EQ(state.app.project, p.project);
    EXPECT_EQ(state.app.rights_refusal.value_or(""), with_paths(c.start_refusal, p));
    testing::Answered launched = testing::call(state, "launch", menu);
    EXPECT_EQ(launched.refused, !c.start_refusal.empty());
    if (!c.start_refusal.empty()) {
      EXPECT_EQ(launched.refusal, with_paths(c.start_refusal, p));
    } else if (!c.launch_refusal.empty()) {
      EXPECT_EQ(launched.answer.value("ok", true), false) << launched.answer.dump();
      EXPECT_EQ(stamp_hidden(launched.answer.value("error", "")), with_paths(c.launch_refusal, p));
    } else {
      EXPECT_EQ(launched.answer.value("ok", false), true) << launched.answer.dump();
      EXPECT_TRUE(testing::wait_for_fake_game_record(p.record));
    }
    if (c.list != nullptr) {
      // The list names the folder it would list, in the same words.
      std::string expected = with_paths(c.launch_refusal, p);
      if (size_t log = expected.find("/game_{stamp}.log:"); log != std::string::npos) {
        expected.replace(log, std::string("/game_{stamp}.log").size(), "");
      }
      testing::Answered listed = testing::call(state, c.list, Json::object());
      EXPECT_EQ(listed.answer.value("error", ""), expected) << listed.answer.dump();
    }
    if (!c.start_refusal.empty() || !c.launch_refusal.empty()) {
      // Nothing ran, and nothing was written, wherever a link leads.
      EXPECT_FALSE(fs::exists(p.record));
      EXPECT_EQ(p.logs(), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(p.project / "play/sessions"));
    }
    if (fs::exists(p.tmp.path() / "roots.VLDMReplay")) {
      EXPECT_EQ(testing::read_file(p.tmp.path() / "roots.VLDMReplay"), "root's");
    }
  }
}

constexpr std::string_view kModsFolder = "home/Documents/My Games/Ulverkin/Velmora Durnmarch/mods";

// The start looks no deeper than the launcher's work folders, so whatever
// another user can change deep in the trees is met where the work acts:
// the launch (the engine's folder and play, handed whole to the game), an
// engine's install (its download folder) and removal (its folder, whole),
// and a setting's change (the settings file, read as instructions). Each is
// refused in words, with nothing run, unpacked, removed or written.
TEST(RootWork, WhatAnotherUserCanChangeDeepInTheTreesIsRefusedWhereTheWorkActs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's own work is judged so";
  const Json menu = {{"config", {{"engine", "k"}, {"kind", "menu"}}}, {"session", ""}};
  const Json engine = {{"id", "k"}};
  struct Case {
    const char* label;
    std::function<void(RootsProject&)> change;
    const char* command;
    Json args;
    std::string refusal;  // the answer's error; empty: it is done
  } cases[] = {
      {"a script deep in the engine's folder of another user's",
       [](RootsProject& p) { hand_to(p.tmp.write("project/engines/k/data/rules.lua", "--"), kNobody, kNobody); },
       "launch", menu,
       won_t_use("{project}/engines/k", "{project}/engines/k/data/rules.lua belongs to nobody")},
      {"a folder deep in play anyone may write",
       [](RootsProject& p) { fs::permissions(p.tmp.mkdir("project/play/lua/ui"), fs::perms(0777)); }, "launch", menu,
       "The launcher won't use {project}/play: anyone may change {project}/play/lua/ui, so anyone could lead its "
       "work elsewhere. Let only root change it."},
      {"a mod of another user's in root's mods folder",
       [](RootsProject& p) { hand_to(p.tmp.mkdir(std::string(kModsFolder) + "/theirs"), kNobody, kNobody); },
       "launch", menu,
       won_t_use("{tmp}/" + std::string(kModsFolder), "{tmp}/" + std::string(kModsFolder) + "/theirs belongs to nobody")},
      {"all root's, deep in the engine's folder, play and the mods",
       [](RootsProject& p) {
         p.tmp.write(std::string(kModsFolder) + "/ours/mod_info.lua", "--");
         p.tmp.write("project/engines/k/data/rules.lua", "--");
         p.tmp.write("project/play/lua/ui/main.lua", "--");
       },
       "launch", menu, ""},
      {"the engine's download folder of another user's, where root unpacks",
       [](RootsProject& p) {
         fs::remove(p.project / "engines/k/game");  // not installed yet
         hand_to(p.tmp.mkdir("project/engines/k/download"), kNobody, kNobody);
       },
       "engine_install", engine,
       "Could not make {project}/engines/k: " +
           won_t_use("{project}/engines/k/download", "{project}/engines/k/download belongs to nobody")},
      {"the map previews folder of another user's, where root writes the map cache",
       [](RootsProject& p) {
         p.tmp.write("Velmora Durnmarch/bin/VelmoraGame.exe", "MZ");
         p.tmp.mkdir("Velmora Durnmarch/maps");
         p.tmp.write("project/launcher/settings.json",
                     Json{{"gameDir", (p.tmp.path() / "Velmora Durnmarch").string()}}.dump());
         hand_to(p.tmp.mkdir("project/launcher/cache/maps"), kNobody, kNobody);
       },
       "refresh_maps", Json::object(),
       won_t_use("{project}/launcher/cache/maps", "{project}/launcher/cache/maps belongs to nobody")},
      {"a folder of another user's deep in the engine's folder a removal goes through",
       [](RootsProject& p) { hand_to(p.tmp.mkdir("project/engines/k/app/saves/old"), kNobody, kNobody); },
       "engine_remove", engine,
       won_t_use("{project}/engines/k/app", "{project}/engines/k/app/saves/old belongs to nobody")},
      {"the settings file of another user's, read at the launch",
       [](RootsProject& p) { hand_to(p.tmp.write("project/launcher/settings.json", "{}"), kNobody, kNobody); },
       "launch", menu,
       won_t_use("{project}/launcher/settings.json", "{project}/launcher/settings.json belongs to nobody")},
      {"the settings file of another user's, changed by a setting",
       [](RootsProject& p) { hand_to(p.tmp.write("project/launcher/settings.json", "{}"), kNobody, kNobody); },
       "set_muted", {{"names", {"someone"}}},
       won_t_use("{project}/launcher/settings.json", "{project}/launcher/settings.json belongs to nobody")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RootsProject p;
    // Root's Documents, where the game finds its mods.
    testing::ScopedEnv home({{"HOME", (p.tmp.path() / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    p.write_manifest(p.project / "engines/k/game", true);
    p.tmp.mkdir("project/engines/k/app");
    c.change(p);
    ManagedState state = make_managed_state(p.project, nullptr);
    ASSERT_FALSE(state.app.rights_refusal) << *state.app.rights_refusal;
    const std::string settings_before = testing::read_file(p.project / "launcher/settings.json");
    testing::Answered answered = testing::call(state, c.command, c.args);
    ASSERT_FALSE(answered.refused) << answered.refusal;
    if (c.refusal.empty()) {
      EXPECT_EQ(answered.answer.value("ok", false), true) << answered.answer.dump();
      EXPECT_TRUE(testing::wait_for_fake_game_record(p.record));
      continue;
    }
    EXPECT_EQ(answered.answer.value("ok", true), false) << answered.answer.dump();
    EXPECT_EQ(answered.answer.value("error", ""), with_paths(c.refusal, p));
    // Nothing ran, unpacked, removed or written.
    EXPECT_FALSE(fs::exists(p.record));
    EXPECT_EQ(p.logs(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(p.project / "engines/k/app.partial"));
    EXPECT_TRUE(fs::is_directory(p.project / "engines/k/app"));
    EXPECT_EQ(testing::read_file(p.project / "launcher/settings.json"), settings_before);
    EXPECT_FALSE(fs::exists(p.project / "launcher/cache/maps-data.js"));
  }
}

// Root's mask of 000 is not the game's: what it makes is open to no one's writes.
TEST(RootWork, TheGameGetsAMaskNoLaxerThan022) {
  RootsProject p;
  ManagedState state = make_managed_state(p.project, nullptr);
  ASSERT_FALSE(state.app.rights_refusal) << *state.app.rights_refusal;
  const mode_t before = umask(0);
  testing::Answered launched =
      testing::call(state, "launch", {{"config", {{"engine", "k"}, {"kind", "menu"}}}, {"session", ""}});
  umask(before);
  ASSERT_EQ(launched.answer.value("ok", false), true) << launched.answer.dump();
  std::optional<Json> record = testing::wait_for_fake_game_record(p.record);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["umask"].get<int>() & 022, 022);
  const std::vector<std::string> logs = p.logs();
  ASSERT_EQ(logs.size(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(logs[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 022, 0u);
}

}  // namespace
}  // namespace tarn
