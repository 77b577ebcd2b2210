// The map vault commands against the fake server: the search, previews kept
// in the cache, getting a map (its checks, the case-folded folder, broken
// and hostile zips) and sharing one (the name and base-game checks, the
// zip, the query and the preview upload).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/archive.hpp"
#include "catalog/map_limits.hpp"
#include "catalog/zip_staging.hpp"
#include "fakes/fake_map_vault.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/update_signer.hpp"
#include "replay/commands.hpp"
#include "replay/map_vault.hpp"
#include "support/command_call.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using fakes::FakeResponse;
using testing::call_command;
using testing::failure;

// The eight-byte PNG signature and five bytes of filler, 13 in all. It is no decodable picture, so
// the tests that keep or upload it rely on the signature and the size alone.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\nimage";

// Member order matters: the paths are built from tmp and the vault is attached to server, so both
// must be declared first. Destruction runs the other way, so the environment is restored before
// the server and the temporary folder go.
struct VaultWorld {
  testing::TempDir tmp;
  fs::path project = tmp.make_project("project");
  // Lies under the HOME set below, which is how the commands come to use it as the player's own
  // maps folder. Some tests spell the same path out from tmp, so a change here must be made there
  // too.
  fs::path maps = tmp / "home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps";
  fakes::FakeServer server;
  fakes::FakeMapVault vault{server, "tok-ann"};
  // TARN_SERVER and TARN_SERVER_PIN are given no value, so that settings in the developer's own
  // shell can't compete with the server the project is pointed at.
  testing::ScopedEnv env{{{"HOME", (tmp / "home").string()},
                          {"XDG_CONFIG_HOME", (tmp / "home/.config").string()},
                          {"TARN_SERVER", std::nullopt},
                          {"TARN_SERVER_PIN", std::nullopt}}};

  // The token written to the account has to equal the one the fake vault was built with. Tests
  // sign out by deleting the account.json that results.
  VaultWorld() {
    fakes::point_project_at(project, server);
    fakes::write_account(project, "Ann", "tok-ann");
    fs::create_directories(maps);
  }

  Json call(CommandBody body, const Json& args) const { return call_command(body, project, args); }
  Json get(int64_t id) const { return call(&commands::vault_map_get, {{"id", id}}); }

  // Lists a map whose zip is BYTES under FOLDER with its true SHA-256.
  void put(int64_t id, const std::string& folder, const std::string& bytes) {
    // The hash is taken from the same bytes that are served, so the download check passes and a
    // test reaches whatever comes after it. Tests that need a wrong or oddly spelled hash call
    // vault.put or put_file themselves.
    vault.put({{"id", id}, {"folder", folder}, {"sha256", fakes::sha256_hex(bytes)}, {"name", folder}}, bytes);
  }
  fs::path vault_dir() const { return project / "launcher/cache/vault"; }
  // The base game's install, found through the player's setting.
  fs::path add_game() const {
    fs::path game = tmp.mkdir("Velmora Durnmarch");
    tmp.write("Velmora Durnmarch/bin/VelmoraGame.exe", "MZ");
    // This setting is the link to the game: deleting settings.json later in a test makes the base
    // game unknown again, though its files are still on disk.
    tmp.write("project/launcher/settings.json", Json{{"gameDir", game.string()}}.dump());
    return game;
  }
};

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Lists files and folders alike, relative to ROOT, with forward slashes. The iterator throws when
// ROOT doesn't exist, so an empty result proves that the folder is there and holds nothing,
// leftover subfolders included.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(entry.path().lexically_relative(root).generic_string());
  }
  // Directory order is unspecified. Sorting is by byte value, so '.' comes before '_' and letters,
  // and a folder comes before its contents; the expected lists are written in that order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VaultMaps, SearchIsTrimmedAndEncoded) {
  VaultWorld w;
  w.put(1, "A", "zip");
  Json listed = w.call(&commands::vault_maps, {{"search", "  a b "}});
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["maps"].size(), 1u);
  EXPECT_EQ(listed["admin"], false);
  // A search of nothing but blanks is still sent, with an empty q, rather than being dropped or
  // refused.
  w.call(&commands::vault_maps, {{"search", " \t "}});
  auto requests = w.server.requests_to("/api/v1/maps");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/maps?q=a%20b");
  EXPECT_EQ(requests[1].target, "/api/v1/maps?q=");
  EXPECT_EQ(call_command(&commands::vault_maps, std::nullopt, {{"search", ""}}),
            testing::rejected("The project folder was not found (set TARN_PROJECT to it)."));
}

TEST(VaultPreview, KeptOnceAndNeverHalfWritten) {
  VaultWorld w;
  w.vault.put_preview(5, std::string(kPng));
  // Three ways to have no usable preview: another image format, a PNG signature cut off after
  // three bytes, and, for id 8, no preview at the server at all. Each answers ok with a null url,
  // not an error.
  w.vault.put_preview(6, "GIF89a....");
  w.vault.put_preview(7, "\x89PN");
  Json kept = {{"ok", true}, {"url", "dozuvavav://localhost/vault/5.png"}};
  Json none = {{"ok", true}, {"url", nullptr}};
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 5}}), kept);
  EXPECT_EQ(testing::read_file(w.vault_dir() / "5.png"), kPng);
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 6}}), none);
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 7}}), none);
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 8}}), none);
  // A single name in the whole folder shows that the refused bodies left neither a .png nor a
  // partly written file under another name.
  EXPECT_EQ(tree(w.vault_dir()), std::vector<std::string>{"5.png"});

  // Kept: answered again without asking, even signed out.
  size_t asked = w.server.request_count();
  fs::remove(w.project / "launcher/account.json");
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 5}}), kept);
  EXPECT_EQ(w.server.request_count(), asked);
}

TEST(VaultGet, UnpacksIntoTheFolderNamedByTheVaultCaseVariantsMerged) {
  VaultWorld w;
  // Three spellings of the top folder, and x.lua twice. All must land in the one folder spelled as
  // the vault lists it, even on a file system that tells case apart. MYMAP/sub has no folder entry
  // of its own, so unpacking has to create it.
  std::string zip = testing::ZipWriter()
                        .folder("MyMap/")
                        .file("MyMap/MyMap.vlmap", "map")
                        .file("mymap/MyMap_scenario.lua", "scenario")
                        .file("MyMap/x.lua", "first")
                        .file("mymap/x.lua", "second")
                        .file("MYMAP/sub/y.lua", "y")
                        .bytes();
  w.put(12, "MyMap", zip);
  Json got = w.get(12);
  EXPECT_EQ(got["ok"], true) << got;
  EXPECT_EQ(got["folder"], "MyMap");
  EXPECT_TRUE(got["catalog"].is_string());
  EXPECT_EQ(tree(w.maps), (std::vector<std::string>{"MyMap", "MyMap/MyMap.vlmap", "MyMap/MyMap_scenario.lua", "MyMap/sub",
                                                    "MyMap/sub/y.lua", "MyMap/x.lua"}));
  EXPECT_EQ(testing::read_file(w.maps / "MyMap/x.lua"), "second");  // a later entry wins, as on Windows
  // The downloaded zip is a working file in the cache and must be gone once the map is unpacked.
  EXPECT_FALSE(fs::exists(w.vault_dir() / "12.zip"));
  auto downloads = w.server.requests_to("/api/v1/maps/12/file");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].bearer(), "tok-ann");

  // The folder is there now: refused before any download.
  EXPECT_EQ(w.get(12), failure("You have a map in the folder MyMap already."));
  EXPECT_EQ(w.server.requests_to("/api/v1/maps/12/file").size(), 1u);
}

// A map whose folder name is 240 bytes long (a file name may have 255) is
// fetched and unpacked; a folder of the player's named like a staging folder
// of ours stays through the get with what it holds.
TEST(VaultGet, ALongFolderNameArrivesAndThePlayersLookAlikeStays) {
  VaultWorld w;
  // Leaves 15 bytes to the limit of 255. A staging name made like the one below from the whole
  // folder name would add 23 (a dot, \".part-\" and 16 digits) and come to 263, too long to
  // create.
  const std::string folder(240, 'm');
  const std::string mine = ".mine.part-0123456789abcdef";
  const std::string scenario = folder + "/" + folder + "_scenario.lua";  // 253 bytes
  w.put(3, folder, testing::ZipWriter().folder(folder + "/").file(folder + "/m.vlmap", "map").file(scenario, "s").bytes());
  fs::create_directories(w.maps / mine);
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the get runs.
  std::ofstream(w.maps / mine / "mine.vlmap") << "mine";

  Json got = w.get(3);
  EXPECT_EQ(got["ok"], true) << got;
  EXPECT_EQ(got["folder"], folder);
  EXPECT_EQ(testing::read_file(w.maps / folder / "m.vlmap"), "map");
  EXPECT_EQ(testing::read_file(w.maps / mine / "mine.vlmap"), "mine");
  EXPECT_EQ(tree(w.maps), (std::vector<std::string>{mine, mine + "/mine.vlmap", folder, folder + "/m.vlmap", scenario}));
}

TEST(VaultGet, RefusalsLeaveNothingBehind) {
  VaultWorld w;
  auto zip_of = [](std::initializer_list<std::string> names) {
    testing::ZipWriter writer;
    for (const auto& name : names) writer.file(name, "x");
    return writer.bytes();
  };
  const std::string outside = "The map's zip holds files outside its folder: not unpacked.";
  const std::string good = zip_of({"MyMap/a.lua"});
  // The right digest in capital letters: the comparison is exact, so this counts as a mismatch
  // although the bytes are the listed ones.
  w.vault.put({{"id", 1}, {"folder", "MyMap"}, {"sha256", upper(fakes::sha256_hex(good))}}, good);
  // One stray entry condemns the whole zip: MyMap/a.lua isn't unpacked either. The next two leave
  // the folder by climbing out with \"..\" after a proper start, and by naming a drive.
  w.put(2, "MyMap", zip_of({"MyMap/a.lua", "Other/x.lua"}));
  w.put(3, "MyMap", zip_of({"MyMap/../x"}));
  w.put(4, "MyMap", zip_of({"C:/x"}));
  // The link itself lies inside the folder, so its path is acceptable and the refusal has to come
  // from the entry's type.
  w.put(5, "MyMap", testing::ZipWriter().folder("MyMap").symlink("MyMap/link", "/etc/passwd").bytes());
  w.put(6, "MyMap", "this is no zip");
  // From here to 10 the bytes and hash are good, so the folder name listed by the server is the
  // sole reason to refuse.
  w.put(7, "../MyMap", good);
  w.put(8, "..", good);
  w.put(9, "", good);
  w.put(10, ".", good);
  // The zip uses the same name with the line break, so its entries would match the folder; the
  // name itself is what gets refused.
  w.put(11, "My\nMap", zip_of({"My\nMap/a.lua"}));
  // Sound zips, but of no map: its scenario script missing, or nothing at all.
  w.put(12, "MyMap", zip_of({"MyMap/a.lua", "MyMap/MyMap.vlmap"}));
  w.put(13, "MyMap", testing::ZipWriter().bytes());
  // Ids that don't fit an int64 must not match after a conversion: 3.5 cut down would be 3, and
  // 18446744073709551615 (2^64 - 1) would wrap to -1. That is why the cases below ask for -1 and
  // expect it not to be found.
  w.vault.list_raw({{"id", 3.5}, {"folder", "MyMap"}});
  w.vault.list_raw({{"id", 18446744073709551615ull}, {"folder", "MyMap"}});
  struct Case {
    int64_t id;
    std::string error;
  } cases[] = {
      {1, "The map fetched isn't the vault's (its SHA-256 differs)."},
      {2, outside},
      {3, outside},
      {4, outside},
      {5, "That zip holds a link or a special file: not unpacked."},
      {6, "That zip can't be read: unrecognized archive format."},
      {7, std::string(kVaultFolderUnusable)},
      {8, std::string(kVaultFolderUnusable)},
      {9, std::string(kVaultFolderUnusable)},
      {10, std::string(kVaultFolderUnusable)},
      {11, std::string(kVaultFolderUnusable)},
      {12, std::string(kZipHoldsNoMap)},
      {13, std::string(kZipHoldsNoMap)},
      {-1, "That map isn't in the vault."},
  };
  // The cases share one world and mostly one folder name. Had an earlier refusal left MyMap
  // behind, a later case would fail with the \"already\" message instead of its own.
  for (const auto& c : cases) EXPECT_EQ(w.get(c.id), failure(c.error)) << c.id;
  EXPECT_TRUE(tree(w.maps).empty()) << ::testing::PrintToString(tree(w.maps));
  EXPECT_TRUE(tree(w.vault_dir()).empty()) << ::testing::PrintToString(tree(w.vault_dir()));
}

// A vault map is taken up to the map share's total; a body that breaks off
// midway (a reset, a stall) or one past the total leaves nothing in the cache.
TEST(VaultGet, TakenUpToTheShareTotalAndNothingKeptOfAFailure) {
  VaultWorld w;
  const std::string zip = testing::ZipWriter().file("MyMap/a.lua", "x").bytes();
  // The listings are sound and the file answers set below replace the zip, so each failure comes
  // from the download itself.
  for (int64_t id : {1, 2, 3, 4}) w.put(id, "MyMap", zip);
  auto file = [](int64_t id) { return "/api/v1/maps/" + std::to_string(id) + "/file"; };
  // Exactly the total, 536870912 bytes, is allowed, so the size check passes; the get then fails
  // because just the 5 bytes of \"bytes\" arrive. One byte more, in the next answer, is refused
  // for its size.
  w.server.answer("GET", file(1), FakeResponse::announcing(kMapMaxBytes, "bytes"));
  w.server.answer("GET", file(2), FakeResponse::announcing(kMapMaxBytes + 1, "bytes"));
  // The connection is reset partway through a 1 MiB body, when part of it may already have been
  // written to the cache.
  w.server.answer("GET", file(3), FakeResponse::reset(std::string(1 << 20, 'z'), 300 * 1024));
  w.server.answer("GET", file(4), FakeResponse::zero_bomb(kMapMaxBytes + 1, false));
  struct Case {
    int64_t id;
    std::string error;  // its start
  } cases[] = {
      {1, "the download broke off (5 of 536870912 bytes)"},
      {2, "the server's file is larger than 512 MiB, the most a map or mod may be; nothing was kept"},
      {3, "the download broke off: "},
      {4, "the server's file is larger than 512 MiB, the most a map or mod may be; nothing was kept"},
  };
  for (const auto& c : cases) {
    Json answer = w.get(c.id);
    EXPECT_EQ(answer["ok"], false) << c.id;
    // Compared by its start because the text after \"broke off: \" depends on the network error. A
    // missing error becomes an empty string, which matches none of the cases.
    EXPECT_TRUE(answer.value("error", "").starts_with(c.error)) << c.id << ": " << answer;
    EXPECT_TRUE(tree(w.vault_dir()).empty()) << c.id << ": " << ::testing::PrintToString(tree(w.vault_dir()));
  }
  EXPECT_TRUE(tree(w.maps).empty());
}

// Each preview is taken up to its cap; all of them together stay within the
// cache's, the oldest going first and the one just fetched staying.
TEST(VaultPreview, TheCacheKeepsBoundedPreviews) {
  VaultWorld w;
  // Padded to exactly kPreviewCap bytes, the signature included, so map 1 sits on the limit and
  // map 2 is a single byte over it.
  const std::string at_cap = std::string(kPng) + std::string(kPreviewCap - kPng.size(), 'p');
  w.vault.put_preview(1, at_cap);
  w.vault.put_preview(2, at_cap + "p");
  Json none = {{"ok", true}, {"url", nullptr}};
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 1}})["url"], "dozuvavav://localhost/vault/1.png");
  EXPECT_EQ(fs::file_size(w.vault_dir() / "1.png"), kPreviewCap);
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 2}}), none);
  EXPECT_FALSE(fs::exists(w.vault_dir() / "2.png"));

  // Previews kept earlier, oldest first, filling the cache to its cap with 1.png.
  const uint64_t kept = kPreviewCacheCap / kPreviewCap - 1;
  for (uint64_t i = 0; i < kept; ++i) {
    fs::path old = w.vault_dir() / (std::to_string(100 + i) + ".png");
    std::ofstream(old) << at_cap;
    // 100.png becomes 100 hours old, 101.png 99, and so on. This holds while kept is at most 99;
    // beyond that the ages would reach that of 1.png, set below to one hour. The time is set after
    // the stream has closed, since writing would renew it.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  // It was fetched a moment ago; dating it back puts it between the old previews and the one about
  // to be fetched.
  fs::last_write_time(w.vault_dir() / "1.png", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Only 13 bytes, but the cache is full, so a whole older preview has to go. Removing 100.png
  // frees enough, and 101.png must therefore survive.
  w.vault.put_preview(3, std::string(kPng));
  EXPECT_EQ(w.call(&commands::vault_map_preview, {{"id", 3}})["url"], "dozuvavav://localhost/vault/3.png");
  EXPECT_FALSE(fs::exists(w.vault_dir() / "100.png")) << "the oldest went";
  EXPECT_TRUE(fs::exists(w.vault_dir() / "101.png"));
  EXPECT_TRUE(fs::exists(w.vault_dir() / "1.png"));
  EXPECT_EQ(testing::read_file(w.vault_dir() / "3.png"), kPng);
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(w.vault_dir())) total += entry.file_size();
  EXPECT_LE(total, kPreviewCacheCap);
}

TEST(VaultGet, ServerFailuresPassThrough) {
  VaultWorld w;
  w.put(1, "MyMap", testing::ZipWriter().file("MyMap/a.lua", "x").bytes());
  w.vault.put_file(1, "");  // the listed file is gone: a different SHA-256
  EXPECT_EQ(w.get(1), failure("The map fetched isn't the vault's (its SHA-256 differs)."));
  // Unlike a preview already in the cache, getting a map needs an account.
  fs::remove(w.project / "launcher/account.json");
  EXPECT_EQ(w.get(1), failure("Sign in first."));
  EXPECT_EQ(call_command(&commands::vault_map_get, std::nullopt, {{"id", 1}}),
            testing::rejected("The project folder was not found (set TARN_PROJECT to it)."));
}

TEST(VaultShare, NamesThatAreNoMapFolder) {
  VaultWorld w;
  // The folder really exists, so \"..x\" is refused for its name and not for being absent.
  fs::create_directories(w.maps / "..x");
  // The explicit length 3 keeps the NUL inside the last name; built from the literal alone, the
  // string would end after \"a\".
  for (const std::string& name : std::vector<std::string>{"My:Map", "a/b", "a\\b", "..x", "", ".", std::string("a\0b", 3)}) {
    Json args = {{"folder", name}, {"author", ""}, {"permission", "author"}, {"note", ""}, {"description", ""}};
    EXPECT_EQ(w.call(&commands::vault_map_share, args), failure(kNotAMapFolderName)) << name;
  }
  Json args = {{"folder", "Nope"}, {"author", ""}, {"permission", "author"}, {"note", ""}, {"description", ""}};
  EXPECT_EQ(w.call(&commands::vault_map_share, args), failure("Only maps in your own maps folder can be shared."));
  // Every refusal above is decided locally, before anything is sent.
  EXPECT_EQ(w.server.request_count(), 0u);
}

TEST(VaultShare, UploadsTheZipWithItsCatalogDetailsAndPreview) {
  VaultWorld w;
  fs::path game = w.add_game();
  // A base-game map with other bytes and another name, so the base-game checks have something to
  // compare with and still let My Map through.
  w.tmp.write("Velmora Durnmarch/maps/Orig/Orig.vlmap", "original map bytes");
  w.tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/My Map/My Map.vlmap", "my own map");
  w.tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/My Map/My_Map_scenario.lua", "s");
  // The catalog is a script assigning to window.maps, not bare JSON. Its folder is in lower case
  // and must still match \"My Map\", and the preview path is relative to launcher/cache.
  w.tmp.write("project/launcher/cache/maps-data.js",
              R"(window.maps = [{"folder": "my map", "source": "yours", "name": "My Map", "players": 4,)"
              R"( "size": [512, 1024], "preview": "maps/My Map.png"}];)");
  w.tmp.write("project/launcher/cache/maps/My Map.png", std::string(kPng));
  // The id answered here decides where the preview goes: /api/v1/maps/41/preview.
  w.vault.set_upload_answer(FakeResponse::json({{"id", 41}, {"status", "pending"}}));

  Json args = {{"folder", "My Map"}, {"author", " Ann "}, {"permission", "allowed"}, {"note", " ok? "},
               {"description", " two lakes "}};
  Json shared = w.call(&commands::vault_map_share, args);
  ASSERT_EQ(shared["ok"], true) << shared;
  EXPECT_EQ(shared["id"], 41);
  EXPECT_EQ(shared["status"], "pending");

  auto uploads = w.server.requests_to("/api/v1/maps");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  // Author, note and description arrive trimmed. The catalog size 512 by 1024 is sent as 10x20,
  // that is 51.2 units to one.
  EXPECT_EQ(uploads[0].target,
            "/api/v1/maps?folder=My%20Map&name=My%20Map&author=Ann&players=4&size=10x20&permission=allowed"
            "&note=ok%3F&description=two%20lakes");
  EXPECT_EQ(uploads[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(shared["bytes"], uploads[0].body.size());
  fs::path check = w.tmp / "check.zip";
  // The body is saved and listed as an archive, which proves that a readable zip with the map's
  // folder at its top was sent, not just some bytes.
  w.tmp.write("check.zip", uploads[0].body);
  auto names = list_zip_with_tar(check);
  ASSERT_TRUE(names);
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(*names, (std::vector<std::string>{"My Map/", "My Map/My Map.vlmap", "My Map/My_Map_scenario.lua"}));
  auto previews = w.server.requests_to("/api/v1/maps/41/preview");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].body, kPng);
  EXPECT_TRUE(tree(w.vault_dir()).empty());  // the upload file is gone

  // Without a catalog entry: the folder as name, 0 players, no size, no preview.
  fs::remove(w.project / "launcher/cache/maps-data.js");
  // A fractional id can't name a map, so the share reports failure even though the upload itself
  // reached the server, as the second request shows.
  w.vault.set_upload_answer(FakeResponse::json({{"id", 3.5}}));
  EXPECT_EQ(w.call(&commands::vault_map_share, args), failure("The server didn't say the map's number."));
  uploads = w.server.requests_to("/api/v1/maps");
  ASSERT_EQ(uploads.size(), 2u);
  // The size parameter stays in the query with an empty value when nothing is known.
  EXPECT_EQ(uploads[1].target,
            "/api/v1/maps?folder=My%20Map&name=My%20Map&author=Ann&players=0&size=&permission=allowed"
            "&note=ok%3F&description=two%20lakes");
  EXPECT_EQ(w.server.requests_to("/api/v1/maps/41/preview").size(), 1u);
}

TEST(VaultShare, TheBaseGamesOwnMapsStayHome) {
  VaultWorld w;
  w.add_game();
  w.tmp.write("Velmora Durnmarch/maps/Orig/Orig.vlmap", "original map bytes");
  // Both base maps and Mine's file are 18 bytes long, so size can't settle the question for Mine
  // and the contents have to be compared.
  w.tmp.write("Velmora Durnmarch/maps/Same Size/S.vlmap", "original map byteZ");
  // Refused for its folder name alone, as the bytes differ from the game's.
  w.tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/Orig/Orig.vlmap", "mine");
  // The reverse case: a new folder name around the game's bytes. The file sits in a subfolder with
  // its extension in capitals, so the search must go deep and ignore case.
  w.tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/Copy/deep/c.VLMAP", "original map bytes");
  w.tmp.write("home/Documents/My Games/Ulverkin/Velmora Durnmarch/maps/Mine/m.vlmap", "original map bytex");
  auto share = [&](const std::string& folder) {
    return w.call(&commands::vault_map_share, {{"folder", folder}, {"author", ""}, {"permission", "author"},
                                               {"note", ""}, {"description", ""}});
  };
  EXPECT_EQ(share("Orig"), failure("That's one of the original game's maps: every player has those, and they aren't "
                                   "ours to pass on."));
  EXPECT_EQ(share("Copy"), failure("That map's .vlmap is one of the original game's own: it can't go in the vault."));
  EXPECT_EQ(share("Mine")["ok"], true);  // the same size, other bytes

  // Without the base game the checks are skipped.
  fs::remove(w.project / "launcher/settings.json");
  // The same copy that was refused above now goes through, because there is no game folder to
  // compare it with.
  EXPECT_EQ(share("Copy")["ok"], true);
}

TEST(ZipFolderWithTar, ANameThatLooksLikeAnOptionIsStillAName) {
  testing::TempDir tmp;
  // "-C…" and "@…" stay special on the tool's command line even after "--".
  for (std::string name : {"-T", "-Tx", "--version", "-", "-C", "-Cmaps", "@other", "--"}) {
    // Folders from earlier rounds stay in maps, so the exact listing below also shows that the
    // named folder alone was packed.
    tmp.write("maps/" + name + "/a.lua", "a");
    fs::path zip = tmp / "out.zip";
    ASSERT_TRUE(zip_folder_with_tar(zip, tmp / "maps", name, "zip failed: ")) << name;
    auto names = list_zip_with_tar(zip);
    ASSERT_TRUE(names) << name;
    EXPECT_EQ(*names, (std::vector<std::string>{name + "/", name + "/a.lua"})) << name;
    // The list of names kept beside the zip during packing must not outlive the call.
    EXPECT_FALSE(fs::exists(tmp / "out.zip.names")) << name;
    fs::remove(zip);
  }
  auto missing = zip_folder_with_tar(tmp / "none.zip", tmp / "maps", "Missing", "zip failed: ");
  // Must stop the test here on success, since the next line reads the error, which exists only
  // after a failure.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("zip failed: ")) << missing.error();
}

}  // namespace
}  // namespace tarn
