#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "base/archive.hpp"
#include "catalog/commands.hpp"
#include "catalog/mod_list.hpp"
#include "mod_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/zip_methods.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

using testing::mod_info;
using testing::ModProject;
using testing::ZipWriter;
using testing::read_file;
namespace fs = std::filesystem;

LaunchPaths paths_of(const ModProject& p) {
  LaunchPaths paths;
  paths.project = p.project();
  return paths;
}

std::vector<std::string> uids(const std::vector<ModEntry>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m["uid"].get<std::string>());
  return out;
}

std::vector<std::string> names(const std::vector<ModEntry>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m["name"].get<std::string>());
  return out;
}

TEST(ModsList, AFolderModListsEveryFact) {
  ModProject p;
  p.folder_source("a-user", "{project}/user", {{"name", "Your mods"}, {"location", "/mods/"}});
  p.mod("project/user", "Walls",
        "name = \"Better Walls\"\nuid = \"walls-1\"\nversion = 2\nauthor = \"Ann\"\n"
        "description = \"Stronger.\"\nicon = \"/mods/Walls/icon.png\"\nexclusive = true\n"
        "requires = { \"core\" }\nconflicts = { 'old-walls', \"x\" }\n");
  p.settings(R"({"mods": ["walls-1", 5, null]})");

  auto mods = list_mods(paths_of(p));
  ASSERT_EQ(mods.size(), 1u);
  Json want = {
      {"uid", "walls-1"},
      {"name", "Better Walls"},
      {"version", 2},
      {"author", "Ann"},
      {"note", "Stronger."},
      {"kind", "Sim"},
      {"ui_only", false},
      {"selectable", true},
      {"enabled", true},
      {"folder", (p.project() / "user" / "Walls").string()},
      {"source", "Your mods"},
      {"info",
       {{"uid", "walls-1"},
        {"name", "Better Walls"},
        {"version", 2},
        {"author", "Ann"},
        {"location", "/mods/Walls"},
        {"icon", "/mods/Walls/icon.png"},
        {"ui_only", false},
        {"selectable", true},
        {"exclusive", true},
        {"enabled", true}}},
      {"requires", {"core"}},
      {"conflicts", {"old-walls", "x"}},
      {"removable", true},
  };
  EXPECT_EQ(mods[0], want);
}

TEST(ModsList, FolderSourceOrderAndWhatIsNoMod) {
  ModProject p;
  p.folder_source("user", "{project}/user");
  p.mod("project/user", "b", mod_info("b"));
  p.mod("project/user", "A", mod_info("A"));
  p.mod("project/user", "a", mod_info("a"));
  p.dir().mkdir("project/user/no-info");                                    // no mod_info.lua
  p.dir().write("project/user/loose.lua", mod_info("loose"));              // a plain file
  p.mod("project/user", "latin1", "uid = \"caf\xE9\"\n");                  // not UTF-8
  p.mod("project/user", "no-uid", "name = \"x\"\nuid = 5\n");              // no uid text
  p.mod("project/user", "dup", mod_info("a"));                             // uid listed already
  EXPECT_EQ(uids(list_mods(paths_of(p))), (std::vector<std::string>{"A", "a", "b"}));
}

TEST(ModsList, SourcesComeOnlyFromModManifests) {
  ModProject p;
  p.mod("project/user", "m", mod_info("m"));
  EXPECT_TRUE(list_mods(paths_of(p)).empty());  // no manifest names the folder

  p.manifest("capital", {{"kind", "Mods"}, {"path", "{project}/user"}});
  p.manifest("other", {{"kind", "tool"}, {"path", "{project}/user"}});
  p.manifest("number", {{"kind", 7}, {"path", "{project}/user"}});
  p.dir().write("project/launcher/content/broken.json", "{ not json");
  p.manifest("unexpanded", {{"kind", "mods"}, {"path", "{game_dir}/mods"}});  // no game found
  p.manifest("missing", {{"kind", "mods"}, {"path", "{project}/nowhere"}});
  EXPECT_TRUE(list_mods(paths_of(p)).empty());

  p.folder_source("z-user", "{project}/user");
  EXPECT_EQ(uids(list_mods(paths_of(p))), (std::vector<std::string>{"m"}));
}

TEST(ModsList, TheFirstManifestByPathWinsAUid) {
  ModProject p;
  p.folder_source("b-second", "{project}/two", {{"name", "second"}});
  p.folder_source("a-first", "{project}/one", {{"name", "first"}});
  p.mod("project/one", "x", mod_info("same", "name = \"from one\""));
  p.mod("project/two", "y", mod_info("same", "name = \"from two\""));
  p.mod("project/two", "z", mod_info("other"));
  p.settings(R"({"mods": ["same"]})");
  auto mods = list_mods(paths_of(p));
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0]["name"], "from one");
  EXPECT_EQ(mods[0]["source"], "first");
  EXPECT_EQ(mods[0]["enabled"], true);
  EXPECT_EQ(mods[1]["uid"], "other");
}

TEST(ModsList, FlagsNamesAndLocations) {
  ModProject p;
  p.folder_source("a", "{project}/one");
  p.folder_source("b", "{project}/two", {{"location", "/mods///"}});
  p.mod("project/one", "Nameless", mod_info("n1"));
  p.mod("project/one", "Ui", mod_info("ui", "name = 'U'\nui_only = true\n"));
  p.mod("project/one", "Fixed", mod_info("fixed", "name = 'F'\nselectable = false\n"));
  p.mod("project/one", "Quoted", mod_info("quoted", "name = 'Q'\nui_only = \"true\"\nversion = \"1.2\"\n"));
  p.mod("project/two", "x", mod_info("loc", "version = nil"));
  p.settings(R"({"mods": ["fixed", "ui", "quoted", "loc"]})");

  auto mods = list_mods(paths_of(p));
  ASSERT_EQ(mods.size(), 5u);
  const Json& fixed = mods[0];
  const Json& nameless = mods[1];
  const Json& quoted = mods[2];
  const Json& ui = mods[3];
  const Json& loc = mods[4];

  EXPECT_EQ(nameless["name"], "Nameless");
  EXPECT_EQ(nameless["info"]["name"], "");
  EXPECT_EQ(nameless["version"], 1);
  EXPECT_EQ(nameless["enabled"], false);
  EXPECT_EQ(nameless["info"]["location"], "/Nameless");

  EXPECT_EQ(fixed["selectable"], false);
  EXPECT_EQ(fixed["enabled"], false);  // switched on, but not one to turn on

  EXPECT_EQ(ui["kind"], "UI");
  EXPECT_EQ(ui["enabled"], true);
  EXPECT_EQ(quoted["kind"], "Sim");
  EXPECT_EQ(quoted["version"], "1.2");

  EXPECT_EQ(loc["info"]["location"], "/mods/x");
  EXPECT_TRUE(loc["version"].is_null());
}

TEST(ModsList, ArchiveSourcesReadEachModInfoInPlace) {
  ModProject p;
  ZipWriter zip;
  zip.folder("MODS")
      .file("MODS/x/MOD_INFO.LUA", mod_info("x", "name = 'X'"), ZipWriter::Method::Deflated)
      .file("mods/b/mod_info.lua", mod_info("b"))
      .file("mods/a*b/mod_info.lua", mod_info("star"))  // a pattern character in the name
      .file("mods/axb/mod_info.lua", mod_info("axb"))
      .file("mods/deep/er/mod_info.lua", mod_info("deep"))
      .file("mods/../mod_info.lua", mod_info("dots"))
      .file("other/y/mod_info.lua", mod_info("other"))
      .file("mods/empty/mod_info.lua", "name = 'no uid'");
  auto archive = zip.write(p.dir() / "project/packs/pack.zip");
  p.archive_source("pack", "{project}/packs/pack.zip", {{"inside", "/mods/"}, {"name", "Pack"}, {"location", "/p"}});

  auto mods = list_mods(paths_of(p));
  EXPECT_EQ(uids(mods), (std::vector<std::string>{"x", "star", "axb", "b"}));
  ASSERT_FALSE(mods.empty());
  EXPECT_EQ(mods[0]["name"], "X");
  EXPECT_EQ(mods[0]["folder"], archive.string() + " (MODS/x/MOD_INFO.LUA)");
  EXPECT_EQ(mods[0]["removable"], false);
  EXPECT_EQ(mods[0]["source"], "Pack");
  EXPECT_EQ(mods[0]["info"]["location"], "/p/x");
  EXPECT_EQ(names(mods)[1], "a*b");
}

TEST(ModsList, AnArchivesModsAreReadOncePerVersionOfTheArchive) {
  ModProject p;
  ZipWriter zip;
  for (int i = 0; i < 30; ++i) zip.file("mods/m" + std::to_string(i) + "/mod_info.lua", mod_info("u" + std::to_string(i)));
  auto archive = zip.write(p.dir() / "project/packs/memo.zip");
  p.archive_source("pack", "{project}/packs/memo.zip", {{"inside", "mods"}});
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(archive, long_ago);
  const auto first = uids(list_mods(paths_of(p)));
  ASSERT_EQ(first.size(), 30u);

  // The same size and time: taken for the same archive, and not read again.
  const std::string bytes = read_file(archive);
  p.dir().write("project/packs/memo.zip", std::string(bytes.size(), 'x'));
  fs::last_write_time(archive, long_ago);
  EXPECT_EQ(uids(list_mods(paths_of(p))), first);
  // Another time: read again (and now it holds no mods).
  fs::last_write_time(archive, long_ago + std::chrono::seconds(1));
  EXPECT_TRUE(list_mods(paths_of(p)).empty());
}

TEST(ModsList, ArchiveSourceEdgeCases) {
  ModProject p;
  ZipWriter()
      .file("/root/mod_info.lua", mod_info("rooted"))
      .file("in/x/mod_info.lua", mod_info("inside"))
      .write(p.dir() / "project/packs/p.zip");
  p.archive_source("a-no-inside", "{project}/packs/p.zip");
  p.archive_source("b-folder", "{project}/packs");           // a folder is no archive
  p.archive_source("c-missing", "{project}/packs/none.zip");
  p.dir().write("project/packs/junk.zip", "not a zip at all");
  p.archive_source("d-junk", "{project}/packs/junk.zip");
  // Without "inside" only names that start with "/" have an empty first part.
  EXPECT_EQ(uids(list_mods(paths_of(p))), (std::vector<std::string>{"rooted"}));
}

// What the mods command answers, and says on the error output, for a project
// with one mod of its own ("own") and a pack of COUNT members
// "M/m{100000 + i}/mod_info.lua", each made by ADD.
struct PackListing {
  Json answer;
  std::string told;
  fs::path archive;
};
PackListing list_with_pack(int count, const std::function<void(ZipWriter&, const std::string& name)>& add) {
  ModProject p;
  p.mod("mine", "own", mod_info("own"));
  p.folder_source("mine", (p.dir() / "mine").string());
  ZipWriter zip;
  for (int i = 0; i < count; ++i) add(zip, "M/m" + std::to_string(100000 + i) + "/mod_info.lua");
  PackListing listing;
  listing.archive = zip.write(p.dir() / "project/packs/pack.zip");
  p.archive_source("pack", "{project}/packs/pack.zip", {{"inside", "M"}});
  ::testing::internal::CaptureStderr();
  listing.answer = testing::call_command(&commands::mods, p.project());
  listing.told = ::testing::internal::GetCapturedStderr();
  return listing;
}

// The mods command runs on the window's thread: a pack of bzip2 bombs named
// as mod_info.lua files (a few hundred bytes each, megabytes inflated) is
// left out whole within the read's totals, and the command answers with the
// other sources' mods. A pack of hundreds of small mods is listed whole.
TEST(ModsList, APackOfBombsIsLeftOutAndAnHonestPackListedWhole) {
  using Method = ZipWriter::Method;
  const std::string at_cap((4u << 20) - 1, 'm');
  const std::string big(16u << 20, 'm');
  const std::string bzip2_at_cap = testing::bzip2_packed(at_cap);
  const std::string bzip2_big = testing::bzip2_packed(big);
  const uint32_t crc_at_cap = testing::zip_crc(at_cap);
  const uint32_t crc_big = testing::zip_crc(big);
  struct Row {
    const char* what;
    std::function<void(ZipWriter&, const std::string& name)> add;
    int count;
    size_t listed;  // the pack's mods in the answer
  } rows[] = {
      {"100 bzip2 members at the cap",
       [&](ZipWriter& zip, const std::string& name) {
         zip.packed(name, Method::Bzip2, bzip2_at_cap, crc_at_cap, static_cast<uint32_t>(at_cap.size()));
       },
       100, 0},
      {"2,000 bzip2 members stating 1,000 bytes, holding 16 MiB",
       [&](ZipWriter& zip, const std::string& name) {
         zip.packed(name, Method::Bzip2, bzip2_big, crc_big, 1000);
       },
       2000, 0},
      {"three hundred small mods",
       [&](ZipWriter& zip, const std::string& name) {
         zip.file(name, mod_info(name.substr(2, 7), "name = 'A mod of the pack'\n"), Method::Deflated);
       },
       300, 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json answer = list_with_pack(row.count, row.add).answer;
    ASSERT_TRUE(answer.is_array()) << answer.dump();
    ASSERT_EQ(answer.size(), row.listed + 1);
    std::set<std::string> listed;
    for (const Json& mod : answer) listed.insert(mod["uid"].get<std::string>());
    EXPECT_TRUE(listed.contains("own"));
    EXPECT_EQ(listed.contains("m100299"), row.listed > 0);
  }
}

// A mod of a pack whose mod_info.lua can't be read (in a method the launcher
// doesn't unpack, asking for more memory than it allows, damaged) is left
// out, and said on the error output as the pack's other failures are, naming
// the pack and the file; the pack's other mods are listed. A pack of many
// such files is said in a few lines.
TEST(ModsList, APacksModWhoseInfoCantBeReadIsToldNotDroppedSilently) {
  using Method = ZipWriter::Method;
  const std::string bad_name = "M/m100001/mod_info.lua";
  auto one_bad = [&](const std::function<void(ZipWriter&, const std::string&, const std::string&)>& bad) {
    return [=](ZipWriter& zip, const std::string& name) {
      const std::string text = mod_info(name.substr(2, 7));
      if (name == bad_name) {
        bad(zip, name, text);
      } else {
        zip.file(name, text, Method::Deflated);
      }
    };
  };
  struct Row {
    const char* what;
    std::function<void(ZipWriter&, const std::string& name)> add;
    std::string why;
  } rows[] = {
      {"Deflate64", one_bad([](ZipWriter& zip, const std::string& name, const std::string& text) {
         zip.packed(name, static_cast<Method>(9), testing::deflate_packed(text), testing::zip_crc(text),
                    static_cast<uint32_t>(text.size()));
       }),
       bad_name + " is compressed with Deflate64, which the launcher doesn't unpack"},
      {"LZMA asking for a dictionary of 4 GiB", one_bad([](ZipWriter& zip, const std::string& name, const std::string& text) {
         zip.packed(name, Method::Lzma, testing::with_lzma_dictionary(testing::lzma_packed(text), 0xFFFF0000u),
                    testing::zip_crc(text), static_cast<uint32_t>(text.size()));
       }),
       bad_name + " needs 4 GiB of memory to unpack, more than the launcher allows"},
      {"damaged", one_bad([](ZipWriter& zip, const std::string& name, const std::string& text) {
         zip.packed(name, Method::Stored, text, testing::zip_crc(text) ^ 1, static_cast<uint32_t>(text.size()));
       }),
       bad_name + " is damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto [answer, told, archive] = list_with_pack(3, row.add);
    ASSERT_TRUE(answer.is_array()) << answer.dump();
    std::set<std::string> listed;
    for (const Json& mod : answer) listed.insert(mod["uid"].get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string>{"own", "m100000", "m100002"}));
    EXPECT_EQ(told, "tarn-mods: " + archive.string() + ": one of its mods is not listed: " + row.why + "\n");
  }

  auto [answer, told, archive] = list_with_pack(12, [](ZipWriter& zip, const std::string& name) {
    const std::string text = mod_info(name.substr(2, 7));
    zip.packed(name, static_cast<Method>(9), testing::deflate_packed(text), testing::zip_crc(text),
               static_cast<uint32_t>(text.size()));
  });
  EXPECT_EQ(answer.size(), 1u);
  std::string said;
  for (int i = 0; i < 10; ++i) {
    said += "tarn-mods: " + archive.string() + ": one of its mods is not listed: M/m" + std::to_string(100000 + i) +
            "/mod_info.lua is compressed with Deflate64, which the launcher doesn't unpack\n";
  }
  said += "tarn-mods: " + archive.string() +
          ": 2 more of its mods are not listed, their mod_info.lua files unread as well\n";
  EXPECT_EQ(told, said);
}

// A pack past the list's totals, of mods as honest as can be: the mods read
// before the total are listed with the other sources' mods, in the answer's
// own shape, and the cut is said on the error output, naming the pack. Past
// the entry bound, the mods of the entries within it are listed.
TEST(ModsList, APackOverItsBudgetListsWhatFitsAndSaysTheCut) {
  const size_t padded = 10240;  // each mod_info.lua's size when padded
  const size_t max_entries = ZipLimits{}.max_entries;
  struct Row {
    const char* what;
    int count;
    bool pad;
    size_t others;  // empty files of other names just after the mods listed
    size_t listed;  // the pack's mods in the answer
    std::string reason;
  } rows[] = {
      {"10,001 tiny mods", static_cast<int>(kZipMembersRead) + 1, false, 0, kZipMembersRead, "it holds more than 10000"},
      {"1,700 mod_info.lua of 10 KB", 1700, true, 0, kZipMembersKeptBytes / padded,
       "they state more than 16 MiB altogether"},
      {"5 mods, 99,995 other files, then a mod past the entry bound", 6, false, max_entries - 5, 5,
       "it holds more than 100000 files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string first_left_out = "M/m" + std::to_string(100000 + row.listed) + "/mod_info.lua";
    auto [answer, told, archive] = list_with_pack(row.count, [&](ZipWriter& zip, const std::string& name) {
      if (name == first_left_out) {
        for (size_t i = 0; i < row.others; ++i) zip.file(std::to_string(i), "");
      }
      std::string text = mod_info(name.substr(2, 7));
      if (row.pad) text += "-- " + std::string(padded - text.size() - 4, 'x') + "\n";
      zip.file(name, text);
    });
    ASSERT_TRUE(answer.is_array()) << answer.dump().substr(0, 200);
    ASSERT_EQ(answer.size(), row.listed + 1);
    std::set<std::string> listed;
    for (const Json& mod : answer) listed.insert(mod["uid"].get<std::string>());
    EXPECT_TRUE(listed.contains("own"));
    // The first ones in the archive, up to the total.
    EXPECT_TRUE(listed.contains("m" + std::to_string(100000 + row.listed - 1)));
    EXPECT_FALSE(listed.contains("m" + std::to_string(100000 + row.listed)));
    EXPECT_EQ(told, "tarn-mods: " + archive.string() + ": only " + std::to_string(row.listed) +
                        " of its mod_info.lua files are read, the rest are left out: " + row.reason + "\n");
  }
}

}  // namespace
}  // namespace tarn
