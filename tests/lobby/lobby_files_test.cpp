// Maps and mods passed between lobby members: the fetch's checks, unpacking
// and notices, the share's zip and upload, and the names on the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "base/config.hpp"
#include "catalog/map_limits.hpp"
#include "catalog/mod_install.hpp"
#include "catalog/zip_staging.hpp"
#include "fakes/fake_map_vault.hpp"
#include "fakes/update_signer.hpp"
#include "lobby/commands.hpp"
#include "lobby/lobby_files.hpp"
#include "lobby/lobby_fixtures.hpp"
#include "lobby/lobby_session.hpp"
#include "replay/commands.hpp"
#include "support/allocation_watch.hpp"
#include "support/hostile_archives.hpp"
#include "support/hostile_zips.hpp"
#include "support/scoped_env.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"
#include "support/zip_methods.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::ZipWriter;

// One launcher in a lobby it hosts (its events thread stopped, so only the
// test starts fetches, on file jobs of their own flag), with its own
// Documents folder.
struct FilesFixture {
  testing::TempDir home;
  testing::ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  fakes::FakeServer server;
  fakes::FakeLobbies world{server};
  testing::LobbyLauncher me{server, world, "Ardent", 42};
  uint64_t lobby_id = 0;
  std::shared_ptr<LobbyFileJobs> files;

  FilesFixture() {
    Json hosted = me.call(&commands::online_host, {{"config", testing::host_config()}});
    EXPECT_EQ(hosted["ok"], true) << hosted;
    lobby_id = world.last_lobby_id();
    me.online.lock()->session->stop->store(true);
    me.online.lock()->chat.clear();
    EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-online-lob") == 0; }));
    files = std::make_shared<LobbyFileJobs>(me.project(), lobby_id, make_stop_flag());
    me.online.lock()->session->files = files;
  }

  fs::path game_folder() const { return home.path() / "Documents/My Games/Ulverkin/Velmora Durnmarch"; }
  fs::path maps() const { return game_folder() / "maps"; }
  fs::path mods() const { return game_folder() / "mods"; }
  fs::path cache() const { return lobby_cache_dir(me.project()); }

  LobbyFileJob job(const std::string& kind, const std::string& name) const {
    return LobbyFileJob{kind, name, me.project(), lobby_id, nullptr};
  }
  void offer(const std::string& kind, const std::string& name, const ZipWriter& zip) {
    world.put_file(lobby_id, kind, name, zip.bytes());
  }
  Json last_notice() {
    auto state = me.online.lock();
    return state->chat.empty() ? Json(nullptr) : state->chat.back().to_json();
  }
  uint64_t fetched() { return me.online.lock()->fetched; }
};

// A line about the file NAME, which its TEXT holds marked (ASCII here, so its
// place in bytes is its place in UTF-16 units).
Json named(const std::string& kind, const std::string& text, const std::string& name) {
  return Json{{"kind", kind}, {"name", ""}, {"text", text}, {"name_at", text.find(name)}, {"name_len", name.size()}};
}
Json info(const std::string& text, const std::string& name) { return named("info", text, name); }
Json warn(const std::string& text, const std::string& name) { return named("warn", text, name); }

TEST(LobbyFetch, AMapWithASpaceArrives) {
  FilesFixture f;
  f.offer("map", "Big Map",
          ZipWriter().folder("Big Map/").file("Big Map/Big Map.vlmap", "map bytes").file("Big Map/Big Map_scenario.lua", "s"));
  fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
  EXPECT_EQ(testing::read_file(f.maps() / "Big Map" / "Big Map.vlmap"), "map bytes");
  EXPECT_EQ(f.fetched(), 1u);
  EXPECT_EQ(f.last_notice(), info("Got the map Big Map from the lobby.", "Big Map"));
  EXPECT_EQ(names_in(f.maps()), (std::vector<std::string>{"Big Map"}));
  EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{});
  auto get = f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/files").at(0);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.query, "kind=map&name=Big%20Map");
  EXPECT_EQ(get.bearer(), f.me.token());

  // Already there: a second fetch ends without a word.
  fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
  EXPECT_EQ(f.fetched(), 1u);
  EXPECT_EQ(f.me.online.lock()->chat.size(), 1u);
}

TEST(LobbyFetch, FoldersInOtherLetterCasesBecomeTheWantedOne) {
  FilesFixture f;
  f.offer("mod", "Big Mod",
          ZipWriter().file("big mod/a.txt", "first a").file("BIG MOD/b.txt", "b").file("Big Mod/a.txt", "later a"));
  fetch_lobby_file(f.job("mod", "Big Mod"), f.me.online);
  EXPECT_EQ(f.last_notice(), info("Got the mod Big Mod from the lobby.", "Big Mod"));
  EXPECT_EQ(names_in(f.mods()), (std::vector<std::string>{"Big Mod"}));
  EXPECT_EQ(testing::read_file(f.mods() / "Big Mod" / "a.txt"), "later a");
  EXPECT_EQ(testing::read_file(f.mods() / "Big Mod" / "b.txt"), "b");
}

TEST(LobbyFetch, RefusedArchivesUnpackNothing) {
  struct Case {
    const char* what;
    ZipWriter zip;
    std::string error;
  };
  const Case cases[] = {
      {"an entry beside the folder", ZipWriter().file("Big Map/a", "a").file("other/b", "b"),
       "it holds files outside its folder"},
      {"an absolute entry", ZipWriter().file("/Big Map/a", "a"), "it holds files outside its folder"},
      {"a climbing entry", ZipWriter().file("Big Map/../x", "x"), "it holds files outside its folder"},
      {"a name that only begins alike", ZipWriter().file("Big Mapper/a", "a"), "it holds files outside its folder"},
      {"a link", ZipWriter().file("Big Map/a", "a").symlink("Big Map/l", "/etc/passwd"),
       "That zip holds a link or a special file: not unpacked."},
  };
  for (const auto& c : cases) {
    FilesFixture f;
    f.offer("map", "Big Map", c.zip);
    fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
    EXPECT_EQ(f.last_notice(), warn("The map Big Map couldn't be fetched: " + c.error, "Big Map")) << c.what;
    EXPECT_EQ(names_in(f.maps()), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{}) << c.what;  // the zip is gone
    EXPECT_EQ(f.fetched(), 0u);
  }
}

// A zip whose listing reads well but whose data is damaged fails while it
// unpacks: nothing is left under the name, so a good copy arrives later.
TEST(LobbyFetch, AFailedUnpackLeavesNothingBehind) {
  FilesFixture f;
  std::string bytes = ZipWriter().file("Big Map/Big Map_scenario.lua", "s").file("Big Map/a.txt", "hello there").bytes();
  bytes.replace(bytes.find("hello there"), 5, "jello");
  f.world.put_file(f.lobby_id, "map", "Big Map", bytes);
  fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
  std::string text = f.last_notice()["text"];
  EXPECT_TRUE(text.starts_with("The map Big Map couldn't be fetched: The zip couldn't be unpacked: ")) << text;
  EXPECT_EQ(names_in(f.maps()), std::vector<std::string>{});
  EXPECT_EQ(names_in(f.cache()), (std::vector<std::string>{"got-map-Big_Map.zip"}));  // kept for a look

  f.offer("map", "Big Map", ZipWriter().file("Big Map/a.txt", "hello there").file("Big Map/Big Map_scenario.lua", "s"));
  fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
  EXPECT_EQ(f.last_notice(), info("Got the map Big Map from the lobby.", "Big Map"));
  EXPECT_EQ(testing::read_file(f.maps() / "Big Map" / "a.txt"), "hello there");
}

// Each failed fetch keeps its zip for a look, but the cache holds only the
// newest one: the one kept before it goes, and a fetch that works leaves it.
TEST(LobbyFetch, OnlyTheNewestFailedZipIsKept) {
  FilesFixture f;
  for (const std::string name : {"A", "B", "C"}) {
    f.world.put_file(f.lobby_id, "map", name, std::string(64 * 1024, 'j'));  // no zip at all
    fetch_lobby_file(f.job("map", name), f.me.online);
    EXPECT_EQ(f.last_notice()["kind"], "warn") << name;
    EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{"got-map-" + name + ".zip"}) << name;
  }
  f.offer("mod", "D", ZipWriter().file("D/mod_info.lua", "name = 'D'"));
  fetch_lobby_file(f.job("mod", "D"), f.me.online);
  EXPECT_EQ(f.last_notice(), info("Got the mod D from the lobby.", "D"));
  EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{"got-map-C.zip"});
}

TEST(LobbyFetch, FailuresAndSilences) {
  FilesFixture f;
  fetch_lobby_file(f.job("skin", "Blue"), f.me.online);
  EXPECT_EQ(f.last_notice(), warn("The skin Blue couldn't be fetched: the server has no such file (404)", "Blue"));
  f.offer("skin", "Blue", ZipWriter().file("Blue/x", "x"));
  fetch_lobby_file(f.job("skin", "Blue"), f.me.online);
  EXPECT_EQ(f.last_notice(), info("Got the mod Blue from the lobby.", "Blue"));
  EXPECT_TRUE(fs::is_regular_file(f.mods() / "Blue" / "x"));

  size_t notices = f.me.online.lock()->chat.size();
  for (const char* name : {"", "a/b", "a\\b", "c:d", "..x"}) fetch_lobby_file(f.job("map", name), f.me.online);
  EXPECT_EQ(f.me.online.lock()->chat.size(), notices);

  fs::remove(account_path(f.me.project()));
  fetch_lobby_file(f.job("map", "Other"), f.me.online);
  EXPECT_EQ(f.last_notice(), warn("The map Other couldn't be fetched: Sign in first.", "Other"));
}

// Two members' "file" events for one map: the second fetch waits for the
// first and then finds the folder there, instead of writing the same zip.
TEST(LobbyFetch, TwoFetchesOfOneFolderRunOneAfterTheOther) {
  FilesFixture f;
  f.offer("map", "Big Map", ZipWriter().file("Big Map/a.txt", "a").file("Big Map/Big Map_scenario.lua", "s"));
  auto first = std::async(std::launch::async, [&] { fetch_lobby_file(f.job("map", "Big Map"), f.me.online); });
  auto second = std::async(std::launch::async, [&] { fetch_lobby_file(f.job("map", "Big Map"), f.me.online); });
  first.get();
  second.get();
  EXPECT_EQ(f.fetched(), 1u);
  EXPECT_EQ(f.me.online.lock()->chat.size(), 1u);
  EXPECT_EQ(f.last_notice(), info("Got the map Big Map from the lobby.", "Big Map"));
}

TEST(LobbyFiles, OnlyPlainKindsStartAJob) {
  Online online;
  auto files = std::make_shared<LobbyFileJobs>("/nowhere", 1, make_stop_flag());
  for (const char* kind : {"", "../x", "a b", "map.zip", "abcdefghijklmnopq"}) {
    EXPECT_FALSE(is_lobby_file_kind(kind)) << kind;
    EXPECT_FALSE(spawn_lobby_share(files, online, Json{{"kind", kind}, {"name", "x"}})) << kind;
  }
  for (const char* kind : {"map", "mod", "Skin2", "abcdefghijklmnop"}) EXPECT_TRUE(is_lobby_file_kind(kind)) << kind;
  EXPECT_EQ(lobby_zip_name("got", "map", "Big  Map"), "got-map-Big__Map.zip");
  EXPECT_EQ(lobby_files_path(3, "mod", "Ünï ~x"), "/api/v1/lobbies/3/files?kind=mod&name=%C3%9Cn%C3%AF%20~x");
}

TEST(LobbyShare, ZipsAndUploadsTheFolder) {
  FilesFixture f;
  fs::create_directories(f.maps() / "Big Map");
  std::ofstream(f.maps() / "Big Map" / "Big Map.vlmap") << "map bytes";
  std::ofstream(f.maps() / "Big Map" / "Big Map_scenario.lua") << "scenario";
  fs::create_directories(f.cache());
  std::ofstream(f.cache() / "send-map-Big_Map.zip") << "an old zip";

  share_lobby_file(f.job("map", "Big Map"));
  auto stored = f.world.file(f.lobby_id, "map", "Big Map");
  ASSERT_TRUE(stored);
  auto post = f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/files").at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.query, "kind=map&name=Big%20Map");
  EXPECT_EQ(post.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(post.bearer(), f.me.token());
  EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{});
  EXPECT_TRUE(f.me.online.lock()->chat.empty());

  // What was uploaded arrives whole at another member (here: the same launcher once the folder is gone).
  fs::remove_all(f.maps() / "Big Map");
  fetch_lobby_file(f.job("map", "Big Map"), f.me.online);
  EXPECT_EQ(testing::read_file(f.maps() / "Big Map" / "Big Map.vlmap"), "map bytes");

  size_t requests = f.server.request_count();
  share_lobby_file(f.job("map", "Missing"));
  EXPECT_EQ(f.server.request_count(), requests);
}

// A want names one folder inside the maps or mods folder: "." would name the
// whole maps folder, and its share would zip and upload every map there.
TEST(LobbyShare, NothingButOneFolderNameIsZipped) {
  FilesFixture f;
  fs::create_directories(f.maps() / "Big Map");
  std::ofstream(f.maps() / "Big Map" / "Big Map.vlmap") << "map bytes";
  fs::create_directories(f.mods() / "Tide");
  std::ofstream(f.mods() / "Tide" / "mod_info.lua") << "name = 'Tide'";
  const std::string names[] = {".", "..", "./", "./Big Map", "", std::string("Big Map\0", 8), ".Big Map"};
  size_t requests = f.server.request_count();
  for (const std::string& name : names) {
    for (const char* kind : {"map", "mod"}) {
      share_lobby_file(f.job(kind, name));
      EXPECT_FALSE(spawn_lobby_share(f.files, f.me.online, Json{{"kind", kind}, {"name", name}})) << name;
      EXPECT_FALSE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", kind}, {"name", name}})) << name;
    }
  }
  EXPECT_EQ(f.server.request_count(), requests);
  EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{});
}

// A map or mod is taken up to the map share's total: a file announced at
// exactly that size is not refused for its size, one byte more is, unread.
TEST(LobbyFetch, AFileIsTakenUpToTheMapSharesTotal) {
  struct Case {
    uint64_t announced;
    std::string notice;
  } cases[] = {
      {kMapMaxBytes, "The map Huge couldn't be fetched: the download broke off (5 of 536870912 bytes)"},
      {kMapMaxBytes + 1,
       "The map Huge couldn't be fetched: the server's file is larger than 512 MiB, the most a map or mod may be; "
       "nothing was kept"},
  };
  for (const auto& c : cases) {
    FilesFixture f;
    f.server.answer("GET", "/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/files",
                    fakes::FakeResponse::announcing(c.announced, "bytes"));
    fetch_lobby_file(f.job("map", "Huge"), f.me.online);
    EXPECT_EQ(f.last_notice(), warn(c.notice, "Huge")) << c.announced;
    EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{}) << c.announced;
    EXPECT_FALSE(fs::exists(f.maps() / "Huge")) << c.announced;
  }
}

// A map or mod from the server unpacks to no more than it may be downloaded
// at. The zip lists two files of 300 MiB over a few bytes of data: judged by
// its listing it is refused before anything is written, and nothing of it stays.
TEST(PassedMaps, AZipListedPastTheTotalIsRefusedUnwritten) {
  constexpr uint32_t kListed = 300u << 20;
  static_assert(2ull * kListed > kMapMaxBytes && kListed < kMapMaxBytes);
  const std::string zip = ZipWriter()
                              .file("Huge/Huge.vlmap", "aaaa", ZipWriter::Method::Stored, kListed)
                              .file("Huge/Huge_scenario.lua", "bbbb", ZipWriter::Method::Stored, kListed)
                              .bytes();
  const std::string refused(kZipTooLarge);
  struct Row {
    const char* caller;
    std::function<Json(FilesFixture&)> run;  // what the player is told
    Json told;
  };
  auto fetch = [&](const std::string& kind) {
    return [&, kind](FilesFixture& f) {
      f.world.put_file(f.lobby_id, kind, "Huge", zip);
      fetch_lobby_file(f.job(kind, "Huge"), f.me.online);
      return f.last_notice();
    };
  };
  const Row rows[] = {
      {"vault get",
       [&](FilesFixture& f) {
         fakes::FakeMapVault vault(f.server, f.me.token());
         vault.put({{"id", 5}, {"folder", "Huge"}, {"sha256", fakes::sha256_hex(zip)}}, zip);
         return f.me.call(&commands::vault_map_get, {{"id", 5}});
       },
       Json{{"ok", false}, {"error", refused}}},
      {"lobby map fetch", fetch("map"), warn("The map Huge couldn't be fetched: " + refused, "Huge")},
      {"lobby mod fetch", fetch("mod"), warn("The mod Huge couldn't be fetched: " + refused, "Huge")},
  };
  for (const Row& row : rows) {
    FilesFixture f;
    EXPECT_EQ(row.run(f), row.told) << row.caller;
    for (const fs::path& folder : {f.maps(), f.mods(), f.cache(), f.me.project() / "launcher/cache/vault"}) {
      EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << row.caller << ": " << folder;
    }
  }
}

// A map of a few hundred kilobytes whose entries' paths make more folders
// than a map may hold entries.
std::string deep_zip() {
  std::string folders;
  for (int i = 0; i < 1'900; ++i) folders += "a/";
  ZipWriter zip;
  zip.file("Huge/mod_info.lua", "x").file("Huge/Huge_scenario.lua", "x");
  for (int i = 0; i < 60; ++i) zip.file("Huge/r" + std::to_string(i) + "/" + folders + "f", "x");
  return zip.bytes();
}

// One row per archive, through each caller that unpacks one: the vault's
// get, a lobby's fetch and a mod's install. An honest zip arrives; a zip whose
// sizes lie, one whose LZMA member asks for a 4 GiB dictionary (refused
// before it is set up), and a tar named ".zip" (a zstd pax tar listed by a text reader
// as one byte while it holds more than a map may, and a compressed tar of
// long names that a text listing turns into hundreds of megabytes), are
// refused with nothing left in the player's folders. Every caller tells the
// same reason: a zip that can't be read says why, in the reader's words.
TEST(PassedMaps, EachArchiveThroughEachCaller) {
  testing::TempDir scratch;
  const std::string big(1 << 20, 'b');
  // A map's files and a mod's: the scenario script makes the folder a map.
  auto map = [] { return ZipWriter().file("Huge/mod_info.lua", "x").file("Huge/Huge_scenario.lua", "-- scenario"); };
  const std::string no_map = std::string(kZipHoldsNoMap);
  const std::string not_a_zip = "That zip can't be read: unrecognized archive format.";
  const std::string directory_past_end = "That zip can't be read: the zip's directory reaches past the end of the file.";
  struct Archive {
    const char* what;
    std::string bytes;
    std::string unpacked;  // what the vault and the mod install answer: "ok" or the refusal
    std::string mod_unpacked;
  } archives[] = {
      {"an honest zip", map().zeros("Huge/Huge.vlmap", 1 << 20).bytes(), "ok", "ok"},
      {"a zip whose sizes lie", map().file("Huge/Huge.vlmap", big, ZipWriter::Method::Deflated, 10).bytes(),
       "The zip couldn't be unpacked: Huge/Huge.vlmap holds more than the 10 bytes it states",
       "The zip couldn't be unpacked: Huge/Huge.vlmap holds more than the 10 bytes it states"},
      {"an LZMA zip whose sizes lie",
       map().packed("Huge/Huge.vlmap", ZipWriter::Method::Lzma, testing::lzma_packed(big), testing::zip_crc(big), 10).bytes(),
       "The zip couldn't be unpacked: Huge/Huge.vlmap holds more than the 10 bytes it states",
       "The zip couldn't be unpacked: Huge/Huge.vlmap holds more than the 10 bytes it states"},
      // As Python's zipfile writes it: a decoder fed no data at all fails.
      {"an honest LZMA zip with an empty member",
       map().packed("Huge/empty.txt", ZipWriter::Method::Lzma, testing::lzma_packed(""), testing::zip_crc(""), 0).bytes(),
       "ok", "ok"},
      {"an LZMA zip stating a dictionary of 4 GiB less 64 KiB for 5 bytes",
       map().packed("Huge/data.txt", ZipWriter::Method::Lzma,
                    testing::with_lzma_dictionary(testing::lzma_packed("hello"), 0xFFFF0000u), testing::zip_crc("hello"), 5)
           .bytes(),
       "The zip couldn't be unpacked: Huge/data.txt needs 4 GiB of memory to unpack, more than the launcher allows",
       "The zip couldn't be unpacked: Huge/data.txt needs 4 GiB of memory to unpack, more than the launcher allows"},
      // As 7-Zip writes it with -mm=Deflate64: a method the archive library doesn't decode, named.
      {"a member in Deflate64",
       map().packed("Huge/data.txt", static_cast<ZipWriter::Method>(9), testing::deflate_packed("hello"),
                    testing::zip_crc("hello"), 5)
           .bytes(),
       "The zip couldn't be unpacked: Huge/data.txt is compressed with Deflate64, which the launcher doesn't unpack",
       "The zip couldn't be unpacked: Huge/data.txt is compressed with Deflate64, which the launcher doesn't unpack"},
      // Refused on its listing, told why on every route.
      {"an encrypted member", map().file("Huge/Huge.vlmap", "map").marked_encrypted().bytes(),
       "That zip can't be read: an entry is encrypted.", "That zip can't be read: an entry is encrypted."},
      {"a stored member whose check is wrong",
       map().packed("Huge/Huge.vlmap", ZipWriter::Method::Stored, std::string(100, 'm'), testing::zip_crc(std::string(100, 'm')) ^ 1, 100).bytes(),
       "The zip couldn't be unpacked: Huge/Huge.vlmap is damaged",
       "The zip couldn't be unpacked: Huge/Huge.vlmap is damaged"},
      {"a zstd pax tar past the total, its group \"0 1\"", testing::zstd_pax_tar(scratch / "tar", kMapMaxBytes + 1),
       not_a_zip, not_a_zip},
      {"a compressed tar of many long names", testing::gzip_tar_of_long_names(20'000, 4'000), not_a_zip,
       not_a_zip},
      {"an empty zip", ZipWriter().bytes(), no_map, "That zip has no mod_info.lua: it isn't a mod."},
      {"a map's files without its scenario file",
       ZipWriter().file("Huge/mod_info.lua", "x").file("Huge/Huge.vlmap", "map").bytes(), no_map, "ok"},
      {"its scenario file one folder too deep, and a folder of its name",
       ZipWriter().file("Huge/mod_info.lua", "x").file("Huge/x/Huge_scenario.lua", "-- scenario").folder("Huge/Huge_scenario.lua").bytes(),
       no_map, "ok"},
      {"a streamed folder entry of 64 MiB of zeros, no directory",
       map().zeros("Huge/", 64 << 20).streamed().bytes(false),
       not_a_zip, not_a_zip},
      {"paths whose folders pass the entry cap", deep_zip(), "That zip holds too many files: not unpacked.",
       "That zip holds too many files: not unpacked."},
      {"a FIFO", map().file("Huge/pipe", "").mode(010644).bytes(),
       "That zip holds a link or a special file: not unpacked.",
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the central 0x6C78 field of an entry made by DOS", testing::fifo_forms(ZipWriter().file("Huge/mod_info.lua", "x"), "Huge/pipe")[0].bytes,
       "That zip holds a link or a special file: not unpacked.",
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the local 0x6C78 field", testing::fifo_forms(ZipWriter().file("Huge/mod_info.lua", "x"), "Huge/pipe")[1].bytes,
       "That zip holds a link or a special file: not unpacked.",
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the local 0x6C78 field of an entry made by 10", testing::fifo_forms(ZipWriter().file("Huge/mod_info.lua", "x"), "Huge/pipe")[2].bytes,
       "That zip holds a link or a special file: not unpacked.",
       "That zip holds a link or a special file: not unpacked."},
      {"a FIFO in the external attributes behind a decoy end record", testing::fifo_forms(ZipWriter().file("Huge/mod_info.lua", "x"), "Huge/pipe")[3].bytes,
       "That zip holds a link or a special file: not unpacked.",
       "That zip holds a link or a special file: not unpacked."},
      {"an honest zip of 1 MiB with a zip64 locator at 2^64 - 16",
       testing::with_zip64_locator(ZipWriter().file("Huge/mod_info.lua", "x").file("Huge/Huge.vlmap", big).bytes(), UINT64_MAX - 15),
       directory_past_end, directory_past_end},
  };
  struct Caller {
    const char* name;
    // What the player is told ("ok" for a success), and the folder it unpacks into.
    std::function<std::string(FilesFixture&, const std::string&)> run;
    std::function<fs::path(const FilesFixture&)> folder;
    std::function<std::string(const Archive&)> told;
  };
  const Caller callers[] = {
      {"vault get",
       [](FilesFixture& f, const std::string& zip) {
         fakes::FakeMapVault vault(f.server, f.me.token());
         vault.put({{"id", 5}, {"folder", "Huge"}, {"sha256", fakes::sha256_hex(zip)}}, zip);
         Json got = f.me.call(&commands::vault_map_get, {{"id", 5}});
         return got["ok"] == true ? std::string("ok") : got["error"].get<std::string>();
       },
       [](const FilesFixture& f) { return f.maps(); }, [](const Archive& a) { return a.unpacked; }},
      {"lobby fetch",
       [](FilesFixture& f, const std::string& zip) {
         f.world.put_file(f.lobby_id, "map", "Huge", zip);
         fetch_lobby_file(f.job("map", "Huge"), f.me.online);
         return f.last_notice()["text"].get<std::string>();
       },
       [](const FilesFixture& f) { return f.maps(); },
       [](const Archive& a) {
         return a.unpacked == "ok" ? std::string("Got the map Huge from the lobby.")
                                   : "The map Huge couldn't be fetched: " + a.unpacked;
       }},
      {"mod install",
       [&](FilesFixture& f, const std::string& zip) {
         fs::create_directories(f.mods());
         fs::path file = scratch / "drop/Huge.zip";
         fs::create_directories(file.parent_path());
         std::ofstream(file, std::ios::binary) << zip;
         Outcome outcome = install_mod(file.string(), f.mods());
         return outcome.ok() ? std::string("ok") : outcome.message();
       },
       [](const FilesFixture& f) { return f.mods(); }, [](const Archive& a) { return a.mod_unpacked; }},
  };
  for (const Archive& archive : archives) {
    for (const Caller& caller : callers) {
      SCOPED_TRACE(std::string(archive.what) + " through the " + caller.name);
      FilesFixture f;
      const std::string told = caller.told(archive);
      testing::AllocationWatch watch;
      EXPECT_EQ(caller.run(f, archive.bytes), told);
      // No decoder is set up for more memory than its member could need.
      if (testing::AllocationWatch::available()) {
        EXPECT_LT(watch.largest(), size_t{256} << 20);
      }
      // A success leaves the folder and nothing else; a refusal, not even a staging folder.
      std::vector<std::string> left = told == "ok" || told.starts_with("Got ") ? std::vector<std::string>{"Huge"}
                                                                               : std::vector<std::string>{};
      EXPECT_EQ(names_in(caller.folder(f)), left);
    }
  }
}

// Every byte written below the hidden entries of FOLDER (staging folders).
uint64_t staged_bytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const std::string& name : names_in(folder)) {
    if (!name.starts_with(".")) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder / name, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      uintmax_t size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
      if (!size_ec) bytes += size;
    }
  }
  return bytes;
}

// True once FOLDER holds a zip of SIZE bytes: a download ended whole.
bool holds_zip_of(const fs::path& folder, uint64_t size) {
  for (const std::string& name : names_in(folder)) {
    std::error_code ec;
    if (name.ends_with(".zip") && fs::file_size(folder / name, ec) == size) return true;
  }
  return false;
}

// A leave while a fetched map is read ends the fetch within a second: its
// thread ends, nothing more is written, and its staging goes with it. One
// row per reading: an unpack under way (files of the whole total), and a
// zip streaming 16 GiB of zeros in a folder entry with no directory to read
// it by, once it is downloaded.
TEST(LobbyFetch, ALeaveEndsTheReadingOfAMapUnderWay) {
  ZipWriter slow;
  slow.file("Slow Map/Slow Map_scenario.lua", "s");
  for (int i = 0; i < 7; ++i) slow.zeros("Slow Map/part" + std::to_string(i) + ".bin", 64u << 20);  // most of the total
  ZipWriter streamed;
  streamed.zeros("Slow Map/", uint64_t{16} << 30).streamed();
  struct Row {
    const char* what;
    std::string zip;
    std::function<bool(const fs::path& maps, const fs::path& cache, uint64_t size)> under_way;
  } rows[] = {
      {"an unpack", slow.bytes(), [](const fs::path& maps, const fs::path&, uint64_t) { return staged_bytes(maps) > 0; }},
      {"a streamed entry", streamed.bytes(false),
       [](const fs::path&, const fs::path& cache, uint64_t size) { return holds_zip_of(cache, size); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::TempDir home;
    testing::ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    testing::LobbyWorld world;
    testing::LobbyLauncher me{world.server, world.lobbies, "Ardent", 42};
    const fs::path maps = home.path() / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps";

    ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
    const uint64_t lobby_id = world.lobbies.last_lobby_id();
    world.lobbies.put_file(lobby_id, "map", "Slow Map", row.zip);
    world.lobbies.inject(lobby_id, "file", Json{{"id", 7}, {"name", "Bo"}},
                         Json{{"kind", "map"}, {"name", "Slow Map"}}.dump());
    ASSERT_TRUE(testing::wait_until([&] { return row.under_way(maps, lobby_cache_dir(me.project()), row.zip.size()); },
                                    std::chrono::seconds(60)));

    const auto left_at = std::chrono::steady_clock::now();
    EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
    EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-lobby-fetc") == 0; },
                                    std::chrono::seconds(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - left_at, std::chrono::seconds(1));
    EXPECT_EQ(names_in(maps), std::vector<std::string>{});  // no map, no staging
    EXPECT_EQ(me.online.lock()->fetched, 0u);
  }
}

// Folder names that begin with "-" reach the archive tool as names, never as
// its options: each is zipped and uploaded like any other.
TEST(LobbyShare, ANameThatLooksLikeAnOptionIsStillAFolder) {
  FilesFixture f;
  for (const std::string name : {"-Tx", "--version", "-", "-C", "-Cx", "@x"}) {
    fs::create_directories(f.maps() / name);
    std::ofstream(f.maps() / name / "map.vlmap") << "bytes of " << name;
    std::ofstream(f.maps() / name / (name + "_scenario.lua")) << "scenario";
    share_lobby_file(f.job("map", name));
    auto stored = f.world.file(f.lobby_id, "map", name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(names_in(f.cache()), std::vector<std::string>{}) << name;

    fs::remove_all(f.maps() / name);
    fetch_lobby_file(f.job("map", name), f.me.online);
    EXPECT_EQ(testing::read_file(f.maps() / name / "map.vlmap"), "bytes of " + name) << name;
  }
}

// The zip of a run that failed (here the disk filled) is removed, not left
// in the cache; nothing is uploaded.
TEST(LobbyShare, AFailedZipLeavesNoZip) {
  FilesFixture f;
  fs::create_directories(f.maps() / "Big Map");
  std::mt19937 noise(3);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(noise());
  std::ofstream(f.maps() / "Big Map" / "Big Map.vlmap", std::ios::binary) << bytes;
  testing::SmallDisk disk(64 * 1024);
  fs::create_directories(f.cache().parent_path());
  fs::create_directory_symlink(disk.path(), f.cache());
  size_t requests = f.server.request_count();

  share_lobby_file(f.job("map", "Big Map"));
  EXPECT_EQ(f.server.request_count(), requests);
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{});
}

// The maps "a b" and "a_b" both have zips named after "a_b". Shared at the
// same time, then fetched at the same time, each still carries its own map.
// Their maps are a few MiB that don't compress, so that the zipping and
// downloading of the two overlap.
TEST(LobbyFiles, MapsWhoseZipNamesMeetEachCarryTheirOwn) {
  FilesFixture f;
  const std::string names[] = {"a b", "a_b"};
  std::mt19937 noise(5);
  std::map<std::string, std::string> maps;
  for (const std::string& name : names) {
    std::string bytes(3 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(noise());
    maps[name] = "the map " + name + bytes;
  }
  auto both_at_once = [&](const std::function<void(const std::string&)>& job) {
    std::vector<std::future<void>> running;
    for (const std::string& name : names) running.push_back(std::async(std::launch::async, job, name));
    for (auto& one : running) one.get();
  };
  for (int round = 0; round < 4; ++round) {
    for (const std::string& name : names) {
      fs::create_directories(f.maps() / name);
      std::ofstream(f.maps() / name / "map.vlmap", std::ios::binary) << maps[name];
      std::ofstream(f.maps() / name / (name + "_scenario.lua")) << "scenario";
    }
    both_at_once([&](const std::string& name) { share_lobby_file(f.job("map", name)); });
    for (const std::string& name : names) fs::remove_all(f.maps() / name);
    both_at_once([&](const std::string& name) { fetch_lobby_file(f.job("map", name), f.me.online); });
    for (const std::string& name : names) {
      EXPECT_TRUE(testing::read_file(f.maps() / name / "map.vlmap") == maps[name])
          << "round " << round << ": " << name << ", " << f.last_notice();
      fs::remove_all(f.maps() / name);
    }
  }
  EXPECT_EQ(f.fetched(), 8u);
}

TEST(LobbyWant, AFileAlreadyThereIsFetchedAtOnce) {
  FilesFixture f;
  f.offer("mod", "Tide", ZipWriter().file("Tide/mod_info.lua", "name = 'Tide'"));
  Json want = f.me.call(&commands::online_want, {{"kind", "mod"}, {"name", "Tide"}});
  EXPECT_EQ(want, (Json{{"ok", true}, {"there", true}}));
  EXPECT_EQ(f.server.requests_to("/api/v1/lobbies/" + std::to_string(f.lobby_id) + "/want").at(0).json(),
            (Json{{"kind", "mod"}, {"name", "Tide"}}));
  EXPECT_TRUE(testing::wait_until([&] { return f.fetched() == 1; }));
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-lobby-fetc") == 0; }));
}

// The files route of METHOD on the fake server, answering what SERVE gives
// for the name asked; a name for which HOLD is true is first held until the
// test releases it: a server that stalls those transfers.
void stall_files(fakes::FakeServer& server, const std::string& method, std::function<bool(const std::string&)> hold) {
  server.on_match(method, R"(/api/v1/lobbies/(\d+)/files)", [&server, hold](const fakes::FakeRequest& request) {
    if (hold(request.param("name").value_or(""))) (void)server.hold(std::chrono::seconds(60));
    return fakes::FakeResponse::error(404, "No such file in this lobby.");
  });
}

size_t transfers_of(const fakes::FakeServer& server, const std::string& method, const std::string& name = "") {
  size_t n = 0;
  for (const auto& r : server.requests()) {
    bool files = r.path.ends_with("/files") && r.method == method;
    n += files && (name.empty() || r.param("name") == name) ? 1 : 0;
  }
  return n;
}

// The threads of the launcher under test: the fake server in the same
// process starts its own workers as it pleases.
size_t launcher_threads() { return testing::thread_count() - testing::threads_named("fake-server"); }

// A burst of events, each name twice, against a server that stalls every
// transfer: a few workers and connections take them, the launcher's own
// requests still go through, and the leave ends the workers with the jobs
// still waiting never sent.
TEST(LobbyFileJobs, ABurstAgainstAStallingServerStaysBoundedAndEndsWithTheLeave) {
  struct Case {
    const char* event;
    const char* method;  // of the transfer the server stalls
    const char* thread;
  };
  for (const Case& c : {Case{"file", "GET", "tarn-lobby-fetc"}, Case{"want", "POST", "tarn-lobby-shar"}}) {
    SCOPED_TRACE(c.event);
    testing::TempDir home;
    testing::ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    testing::LobbyWorld world;
    testing::LobbyLauncher me{world.server, world.lobbies, "Ardent", 42};
    const fs::path maps = home.path() / "Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
    constexpr int kNames = 60;
    for (int i = 0; i < kNames && c.event == std::string("want"); ++i) {
      const std::string name = "m" + std::to_string(i);
      fs::create_directories(maps / name);
      std::ofstream(maps / name / (name + ".vlmap")) << "map bytes";
    }
    stall_files(world.server, c.method, [](const std::string&) { return true; });
    const size_t threads_before = launcher_threads();
    const size_t descriptors_before = testing::descriptor_count();

    ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
    const uint64_t lobby_id = world.lobbies.last_lobby_id();
    for (int i = 0; i < 2 * kNames; ++i) {
      world.lobbies.inject(lobby_id, c.event, Json{{"id", 7}, {"name", "Bo"}},
                           Json{{"kind", "map"}, {"name", "m" + std::to_string(i % kNames)}}.dump());
    }
    // Every event is handled once a poll asks for what follows the last one.
    const std::string after = std::to_string(json_u64(world.lobbies.events(lobby_id).back()["seq"]).value_or(0));
    const std::string events = "/api/v1/lobbies/" + std::to_string(lobby_id) + "/events";
    ASSERT_TRUE(testing::wait_until([&] {
      for (const auto& r : world.server.requests_to(events)) {
        if (r.param("after") == after) return true;
      }
      return false;
    }));
    ASSERT_TRUE(world.server.wait_for_holds(LobbyFileJobs::kWorkers, std::chrono::seconds(10)));

    EXPECT_EQ(testing::threads_named(c.thread), LobbyFileJobs::kWorkers);
    // The lobby's events and statistics threads, the workers, and nothing per event.
    EXPECT_LE(launcher_threads(), threads_before + 2 + LobbyFileJobs::kWorkers)
        << ::testing::PrintToString(testing::thread_names());
    // Each stalled transfer holds both ends of a connection in this process.
    EXPECT_LE(testing::descriptor_count(), descriptors_before + 4 * LobbyFileJobs::kWorkers + 8);
    EXPECT_EQ(transfers_of(world.server, c.method), LobbyFileJobs::kWorkers);
    EXPECT_EQ(me.call(&commands::online_chat, {{"text", "still here"}}), (Json{{"ok", true}}));

    EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}}));
    EXPECT_TRUE(testing::wait_until([&] { return testing::threads_named(c.thread) == 0; }));
    EXPECT_EQ(transfers_of(world.server, c.method), LobbyFileJobs::kWorkers);
    world.server.release();
  }
}

size_t got_zips_in(const fs::path& folder) {
  size_t n = 0;
  for (const auto& name : names_in(folder)) n += name.starts_with("got-") ? 1 : 0;
  return n;
}

// "file" events whose zips can't be read, through the events thread: every
// fetch fails and keeps its zip, yet the cache holds one at most, and none
// once the lobby has ended, however it ends.
TEST(LobbyFileJobs, NoFailedZipOutlivesItsLobby) {
  struct Case {
    const char* end;
    std::function<void(testing::LobbyWorld&, testing::LobbyLauncher&, uint64_t lobby_id)> run;
  };
  const Case cases[] = {
      {"a leave", [](auto&, auto& me, uint64_t) { EXPECT_EQ(me.call(&commands::online_leave), (Json{{"ok", true}})); }},
      {"the lobby closed", [](auto& world, auto&, uint64_t id) { world.lobbies.close(id); }},
      {"the server forgot the lobby", [](auto& world, auto&, uint64_t id) { world.lobbies.forget(id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    testing::TempDir home;
    testing::ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
    testing::LobbyWorld world;
    testing::LobbyLauncher me{world.server, world.lobbies, "Ardent", 42};
    ASSERT_EQ(me.call(&commands::online_host, {{"config", testing::host_config()}})["ok"], true);
    const uint64_t lobby_id = world.lobbies.last_lobby_id();
    const fs::path cache = lobby_cache_dir(me.project());
    constexpr size_t kNames = 6;
    for (size_t i = 0; i < kNames; ++i) {
      const std::string name = "m" + std::to_string(i);
      world.lobbies.put_file(lobby_id, "map", name, std::string(256 * 1024, 'j'));
      world.lobbies.inject(lobby_id, "file", Json{{"id", 7}, {"name", "Bo"}},
                           Json{{"kind", "map"}, {"name", name}}.dump());
    }
    auto failed = [&] {
      size_t n = 0;
      auto state = me.online.lock();  // held while the notices are read: a temporary's lock would end before the loop
      for (const auto& notice : state->chat) n += notice.text.find("couldn't be fetched") != std::string::npos;
      return n;
    };
    ASSERT_TRUE(testing::wait_until([&] { return failed() == kNames; })) << failed();
    EXPECT_EQ(got_zips_in(cache), 1u) << ::testing::PrintToString(names_in(cache));

    c.run(world, me, lobby_id);
    EXPECT_TRUE(testing::wait_until([&] { return got_zips_in(cache) == 0; }))
        << ::testing::PrintToString(names_in(cache));
  }
}

// The per-name locks of the file jobs hold an entry only while a job holds
// or waits for it: the names of a finished burst leave none behind.
TEST(LobbyFileJobs, TheLockTableKeepsOnlyTheNamesAtWork) {
  FilesFixture f;
  ASSERT_TRUE(testing::wait_until([] { return lobby_file_lock_entries() == 0; }));
  for (int i = 0; i < 50; ++i) {
    fetch_lobby_file(f.job("map", "gone" + std::to_string(i)), f.me.online);  // 404: no such file
    share_lobby_file(f.job("mod", "none" + std::to_string(i)));               // no such folder
  }
  EXPECT_EQ(lobby_file_lock_entries(), 0u);

  stall_files(f.server, "GET", [](const std::string& name) { return name == "busy0" || name == "busy1"; });
  EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "busy0"}}));
  EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "busy1"}}));
  ASSERT_TRUE(f.server.wait_for_holds(LobbyFileJobs::kWorkers, std::chrono::seconds(10)));
  for (size_t i = 0; i < LobbyFileJobs::kWaitingCap; ++i) {
    EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "w" + std::to_string(i)}}));
  }
  EXPECT_EQ(lobby_file_lock_entries(), LobbyFileJobs::kWorkers);  // the two held; waiting jobs take none yet

  const size_t notices = f.me.online.lock()->chat.size();
  f.server.release();
  const size_t jobs = LobbyFileJobs::kWorkers + LobbyFileJobs::kWaitingCap;
  EXPECT_TRUE(testing::wait_until([&] { return f.me.online.lock()->chat.size() == notices + jobs; }));
  EXPECT_TRUE(testing::wait_until([] { return lobby_file_lock_entries() == 0; })) << lobby_file_lock_entries();
}

// While the workers are busy, a folder asked again waits once, and past the
// queue's cap a job is dropped; what waited is then fetched one by one.
TEST(LobbyFileJobs, RepeatsFoldAndTheQueueHasACap) {
  FilesFixture f;
  stall_files(f.server, "GET", [](const std::string& name) { return name == "busy0" || name == "busy1"; });
  EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "busy0"}}));
  EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "busy1"}}));
  ASSERT_TRUE(f.server.wait_for_holds(LobbyFileJobs::kWorkers, std::chrono::seconds(10)));
  std::vector<std::string> waiting;
  for (size_t i = 0; i < LobbyFileJobs::kWaitingCap; ++i) waiting.push_back("w" + std::to_string(i));
  for (int round = 0; round < 3; ++round) {
    for (const auto& name : waiting) {
      EXPECT_TRUE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", name}})) << name;
    }
  }
  EXPECT_FALSE(spawn_lobby_fetch(f.files, f.me.online, Json{{"kind", "map"}, {"name", "one too many"}}));

  f.server.release();
  const size_t jobs = LobbyFileJobs::kWorkers + LobbyFileJobs::kWaitingCap;
  EXPECT_TRUE(testing::wait_until([&] { return f.me.online.lock()->chat.size() == jobs; }));
  EXPECT_TRUE(testing::wait_until([] { return testing::threads_named("tarn-lobby-fetc") == 0; }));
  for (const auto& name : waiting) EXPECT_EQ(transfers_of(f.server, "GET", name), 1u) << name;
  EXPECT_EQ(transfers_of(f.server, "GET"), jobs);
}

}  // namespace
}  // namespace tarn
