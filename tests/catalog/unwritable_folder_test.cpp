// A player's folder that refuses the write: installing or removing a mod and
// rebuilding the map catalog say so in the launcher's words, naming the
// player's folder, never a staging name or the system's "(os error 13)".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "catalog/map_scan.hpp"
#include "catalog/mod_install.hpp"
#include "mod_fixtures.hpp"
#include "support/other_user.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::mod_info;
using testing::ModProject;
using testing::hand_to_nobody;
using testing::kNobody;
using testing::ZipWriter;

// TEXT matched as it is by a death test's pattern.
std::string exactly(std::string_view text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// root writes whatever a mode says, so each attempt runs in a child that
// gives root's rights up first, as the folders' owner whose folder is
// read-only to them.
TEST(UnwritableFolders, TheRefusalNamesThePlayersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folders to another user";
  auto cant_write = [](const fs::path& folder) { return folder.string() + ": you can't write to it"; };
  auto install = [](const char* dropped) {
    return [dropped](ModProject& p) { return install_mod((p.dir() / dropped).string(), p.dir() / "home/mods").message(); };
  };
  // The mod "walls" in the player's mods folder, a source of the mods list; READ_ONLY made read-only.
  auto walls_installed = [](const char* read_only) {
    return [read_only](ModProject& p) {
      p.mod("home/mods", "Walls", mod_info("walls"));
      p.folder_source("user", (p.dir() / "home/mods").string());
      return p.dir() / read_only;
    };
  };
  auto remove_walls = [](ModProject& p) {
    return remove_mod(p.project(), p.dir() / "home/mods", "walls", "20260101-120000").message();
  };
  struct Row {
    const char* what;
    std::function<fs::path(ModProject&)> read_only;  // makes what the attempt needs; the folder made read-only
    std::function<std::string(ModProject&)> attempt;  // the refusal's words
    std::function<std::string(const fs::path&)> said;
  } rows[] = {
      {"a zip installed into the mods folder",
       [](ModProject& p) {
         ZipWriter().file("SecondMod/mod_info.lua", mod_info("second")).write(p.dir() / "drop/SecondMod.zip");
         return p.dir().mkdir("home/mods");
       },
       install("drop/SecondMod.zip"), cant_write},
      {"a folder installed into the mods folder",
       [](ModProject& p) {
         p.mod("drop", "Walls", mod_info("walls"));
         return p.dir().mkdir("home/mods");
       },
       install("drop/Walls"), cant_write},
      {"a mod removed from the mods folder", walls_installed("home/mods"), remove_walls,
       [&](const fs::path& folder) { return "It couldn't be moved: " + cant_write(folder); }},
      {"a mod removed beside a folder that can't take mods-removed", walls_installed("home"), remove_walls, cant_write},
      {"the map catalog rebuilt in the launcher folder",
       [](ModProject& p) {
         p.dir().mkdir("game/maps");
         return p.project() / "launcher";
       },
       [](ModProject& p) {
         return catalog::map_catalog_scan(p.dir() / "game/maps", std::nullopt, catalog::catalog_cache_folder(p.project()))
             .error();
       },
       [&](const fs::path& folder) { return "Could not make " + (folder / "cache/maps").string() + ": " + cant_write(folder); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModProject p;
    const fs::path folder = row.read_only(p);
    hand_to_nobody(p.dir().path());
    fs::permissions(folder, fs::perms(0555));
    auto attempt = [&] {
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(3);
      std::fputs(row.attempt(p).c_str(), stderr);
      _exit(0);
    };
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), exactly(row.said(folder)));
    fs::permissions(folder, fs::perms(0755));
  }
}

}  // namespace
}  // namespace tarn
