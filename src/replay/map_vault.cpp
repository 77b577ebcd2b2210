/*
 * Moves maps between the player's maps folder and the server's map vault, and keeps a local cache
 * of vault previews. A get looks the map up in the server's list, downloads its zip into the
 * cache, checks hash and entry paths, and only then unpacks it and rebuilds the catalog. A share
 * goes the other way: it turns away the base game's maps, zips the folder, reads the zip into
 * memory and uploads it with details from the catalog, then sends the preview under the number the
 * server answered. Zips and previews share one vault folder inside the catalog cache.
 */
#include "replay/map_vault.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/archive.hpp"
#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "catalog/map_catalog.hpp"
#include "catalog/map_limits.hpp"
#include "catalog/map_scan.hpp"
#include "catalog/safe_path.hpp"
#include "catalog/zip_staging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_folders.hpp"
#include "game/install_search.hpp"
#include "platform/shared_files.hpp"
#include "server/api.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotInVault = "That map isn't in the vault.";
constexpr std::string_view kNotTheVaultsMap = "The map fetched isn't the vault's (its SHA-256 differs).";
constexpr std::string_view kOutsideItsFolder = "The map's zip holds files outside its folder: not unpacked.";
constexpr std::string_view kNotOwnMap = "Only maps in your own maps folder can be shared.";
constexpr std::string_view kOriginalMap =
    "That's one of the original game's maps: every player has those, and they aren't ours to pass on.";
constexpr std::string_view kOriginalVlmap =
    "That map's .vlmap is one of the original game's own: it can't go in the vault.";
constexpr std::string_view kNoMapNumber = "The server didn't say the map's number.";
// The first four bytes of every PNG file. The hex escape ends at the P, which is no hex digit.
constexpr std::string_view kPngSignature = "\x89PNG";

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Must run right after the failed call, before anything else can change errno. EIO stands in when
// the failure left errno at 0, so the text never reports success as the reason.
std::string last_read_error_text() {
  return io_error_text(std::error_code(errno != 0 ? errno : EIO, std::system_category()));
}

// The whole file, or the system's error text.
Result<std::string> read_bytes(const fs::path& file) {
  // Cleared so that a value left by an earlier call can't be taken for this read's error.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rbe"), &std::fclose);
  if (!in) return Result<std::string>::failure(last_read_error_text());
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
    bytes.append(buffer, got);
    // A short read means either the end or an error, and only ferror tells them apart. A file of
    // exactly 65536 bytes takes a second read, which gets 0 bytes and ends the loop.
    if (got < sizeof buffer) {
      if (std::ferror(in.get())) return Result<std::string>::failure(last_read_error_text());
      return bytes;
    }
  }
}

// A file name of this share alone: two shares at once never meet.
std::string upload_file_name() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  // The multiplier is odd, so multiplying modulo 2^64 maps different counts to different values,
  // and the XOR with a fixed salt keeps them different. The counter separates shares within one
  // process, the random salt those of separate processes.
  uint64_t n = salt ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return "upload-" + hex_lower(std::string_view(reinterpret_cast<const char*>(&n), 8)) + ".zip";
}

// Every .vlmap of the player's map against the base game's maps: the same
// size and the same SHA-256 (or neither hash readable) is a match. An
// unreadable size counts as 0 here and as 1 there, so two never meet.
bool holds_original_vlmap(const fs::path& map_folder, const fs::path& game_maps) {
  auto size_or = [](const fs::path& file, uint64_t fallback) {
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    return ec ? fallback : size;
  };
  std::multimap<uint64_t, fs::path> originals;
  for (const auto& file : collect_map_files(game_maps)) originals.emplace(size_or(file, 1), file);
  // Filled only when a size matches, so a base map is hashed at most once however many of the
  // player's files have its size, and most often not at all when sizes differ.
  std::map<fs::path, std::optional<std::string>> original_hashes;
  for (const auto& file : collect_map_files(map_folder)) {
    auto [from, to] = originals.equal_range(size_or(file, 0));
    if (from == to) continue;
    std::optional<std::string> hash = file_sha256(file);
    for (auto it = from; it != to; ++it) {
      auto known = original_hashes.find(it->second);
      if (known == original_hashes.end()) known = original_hashes.emplace(it->second, file_sha256(it->second)).first;
      // Two empty hashes compare equal too, so a pair that can't be read counts as a match and the
      // share is refused.
      if (known->second == hash) return true;
    }
  }
  return false;
}

// Removes the oldest previews of FOLDER (but never KEEP) until the previews
// left hold at most kPreviewCacheCap bytes together.
void trim_preview_cache(const fs::path& folder, const std::string& keep) {
  auto listed = platform::list_plain_files(folder);
  if (!listed) return;
  struct Preview {
    int64_t modified;
    std::string name;
    uint64_t size;
  };
  std::vector<Preview> previews;
  uint64_t total = 0;
  for (auto& file : *listed) {
    if (!has_extension_ignoring_case(file.name, "png")) continue;
    total += file.size;
    // A file without a readable stamp gets time 0 and so sorts among the oldest. The name is
    // needed here for the path, before the next line moves it away.
    auto stamp = file_stamp(folder / file.name);
    previews.push_back({stamp ? stamp->modified : 0, std::move(file.name), file.size});
  }
  if (total <= kPreviewCacheCap) return;
  std::sort(previews.begin(), previews.end(),
            [](const Preview& a, const Preview& b) { return std::tie(a.modified, a.name) < std::tie(b.modified, b.name); });
  for (const Preview& preview : previews) {
    if (total <= kPreviewCacheCap) break;
    // The kept preview still counts in the total, so the folder can stay above the cap when that
    // file alone exceeds it.
    if (preview.name == keep) continue;
    remove_quietly(folder / preview.name);
    total -= preview.size;
  }
}

}  // namespace

fs::path vault_folder(const fs::path& project) { return catalog::catalog_cache_folder(project) / "vault"; }

// Names the same file that vault_map_preview_answer writes under vault_folder; the two must change
// together.
std::string vault_preview_address(int64_t id) { return catalog::cache_address("vault/" + std::to_string(id) + ".png"); }

// Answers a copy of the first entry with this id. Entries that are no objects or have no matching
// id are passed over, and a list of an unexpected shape reads as one without the map.
std::optional<Json> find_vault_map(const Json& list, int64_t id) {
  if (!list.is_object()) return std::nullopt;
  auto maps = list.find("maps");
  if (maps == list.end() || !maps->is_array()) return std::nullopt;
  for (const Json& map : *maps) {
    if (!map.is_object()) continue;
    auto key = map.find("id");
    if (key != map.end() && json_i64(*key) == id) return map;
  }
  return std::nullopt;
}

bool is_shareable_folder_name(std::string_view name) {
  // The explicit length 4 keeps the NUL byte in the set; a view made from the bare literal would
  // stop before it. Any ".." is refused, even inside a name: "a..b" fails while "a.b" passes.
  return !name.empty() && name != "." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::string vault_share_query(std::string_view folder, const Json& entry, std::string_view author,
                              std::string_view permission, std::string_view note, std::string_view description) {
  // The folder's name stands in for the title until the catalog entry supplies one. For a map the
  // catalog doesn't know, ENTRY is null, so players stays 0 and the size stays empty.
  std::string name(folder);
  uint64_t players = 0;
  std::string size;
  if (entry.is_object()) {
    if (auto text = json_text(entry, "name")) name = *text;
    if (const Json* count = json_member(entry, "players")) players = json_u64(*count).value_or(0);
    auto dims = entry.find("size");
    if (dims != entry.end() && dims->is_array() && dims->size() >= 2) size = map_size_km_text(*dims);
  }
  auto trimmed = [](std::string_view text) { return url_encode(trim_white_space(text)); };
  return "/api/v1/maps?folder=" + url_encode(folder) + "&name=" + url_encode(name) + "&author=" + trimmed(author) +
         "&players=" + std::to_string(players) + "&size=" + url_encode(size) + "&permission=" + url_encode(permission) +
         "&note=" + trimmed(note) + "&description=" + trimmed(description);
}

Outcome vault_maps_outcome(const fs::path& project, std::string_view search) {
  auto list = api_call_signed(project, "GET", "/api/v1/maps?q=" + url_encode(trim_white_space(search)));
  if (!list) return Outcome::failure(list.error());
  return Outcome::success(std::move(list).value());
}

// Never reports a failure: whatever goes wrong, from a missing account to a failed write, gives ok
// with a null url. A preview already on disk is answered without contacting the server.
Json vault_map_preview_answer(const fs::path& project, int64_t id) {
  fs::path preview = vault_folder(project) / (std::to_string(id) + ".png");
  Json found = {{"ok", true}, {"url", vault_preview_address(id)}};
  if (regular_file_at(preview)) return found;
  Json none = {{"ok", true}, {"url", nullptr}};
  auto agent = server_agent(project);
  if (!agent) return none;
  auto account = require_account(project);
  if (!account) return none;
  auto got = api_get_bytes(*agent, "/api/v1/maps/" + std::to_string(id) + "/preview", account->token, {}, nullptr,
                           kPreviewCap);
  // Checked before the write, because a cached file is answered from then on without another look
  // at its content.
  if (!got || !got->body.starts_with(kPngSignature)) return none;
  if (!make_folders(vault_folder(project))) return none;
  // Served again without asking: it must never stand there half written.
  if (!write_file_whole(preview, got->body, Durability::cache)) return none;
  // The new preview is passed as the one to keep, so the address about to be answered still has
  // its file after trimming.
  trim_preview_cache(vault_folder(project), preview.filename().string());
  return found;
}

Outcome vault_map_get_outcome(const fs::path& project, int64_t id, const App& app) {
  // The empty search asks for the list without a filter, since the map is known here only by its
  // id; its folder and sha256 come from the entry found.
  auto list = api_call_signed(project, "GET", "/api/v1/maps?q=");
  if (!list) return Outcome::failure(list.error());
  auto map = find_vault_map(*list, id);
  if (!map) return Outcome::failure(std::string(kNotInVault));
  std::string folder = json_text_or_empty(*map, "folder");
  // The name is joined into paths: it must stand for exactly one folder.
  if (!is_one_folder_name(folder)) return Outcome::failure(std::string(kVaultFolderUnusable));
  auto maps = user_maps_folder();
  if (!maps) return Outcome::failure(std::string(kNoDocuments));
  if (anything_at(*maps / folder)) return Outcome::failure("You have a map in the folder " + folder + " already.");

  fs::path zip = vault_folder(project) / (std::to_string(id) + ".zip");
  // Two gets of one map would share the download and its temporary file.
  auto serial = lock_file(zip);
  auto agent = server_agent(project);
  if (!agent) return Outcome::failure(agent.error());
  auto account = require_account(project);
  if (!account) return Outcome::failure(account.error());
  auto written = api_download(*agent, "/api/v1/maps/" + std::to_string(id) + "/file", account->token, zip,
                              [](uint64_t, std::optional<uint64_t>) {}, DownloadCap{kMapMaxBytes, kMapMaxWhose});
  if (!written) return Outcome::failure(written.error());
  // For failures after a finished download: each one also removes the zip, so no rejected archive
  // stays in the cache.
  auto fail = [&](std::string_view message) { return Outcome::failure(remove_file_pass_error(zip, std::string(message))); };
  // Compared as exact text, so the list's sha256 has to be lower-case hex. This comes before the
  // zip is opened at all.
  if (hex_lower(*written) != json_text_or_empty(*map, "sha256")) return fail(kNotTheVaultsMap);

  std::string unreadable_reason;
  auto entries = list_zip_checked(zip, kMapZipLimits, nullptr, &unreadable_reason);
  if (!entries && entries.error() == kZipUnreadable) return fail(zip_unreadable_text(unreadable_reason));
  if (!entries) return fail(entries.error() == kUnsafeZipPath ? kOutsideItsFolder : std::string_view(entries.error()));
  // The slash belongs to the prefix: for the folder "Isle", the entry "isle/a.lua" passes but
  // "Isle2/a.lua" doesn't. Case is ignored for ASCII letters only.
  const std::string prefix = ascii_lower(folder) + "/";
  for (const auto& entry : *entries) {
    if (!is_safe_relative_path(entry) || !ascii_lower(entry).starts_with(prefix)) return fail(kOutsideItsFolder);
  }
  if (!zip_holds_map(*entries, folder)) return fail(kZipHoldsNoMap);
  if (Status unpacked = unpack_folder_zip(zip, *maps, folder, *entries, kMapZipLimits); !unpacked) return fail(unpacked.error());
  remove_quietly(zip);

  // The map is already in place by now, so a failed rebuild doesn't fail the get; its error text
  // goes into "catalog" instead.
  auto rebuilt = catalog::rebuild_map_catalog(project, &app);
  return Outcome::success(Json{{"folder", folder}, {"catalog", rebuilt ? rebuilt.value() : rebuilt.error()}});
}

Outcome vault_map_share_outcome(const fs::path& project, const VaultShare& share) {
  const std::string& folder = share.folder;
  if (!is_shareable_folder_name(folder)) return Outcome::failure(std::string(kNotAMapFolderName));
  auto maps = user_maps_folder();
  if (!maps) return Outcome::failure(std::string(kNoDocuments));
  // With the error code, a missing or unreadable folder gives false instead of an exception, and
  // so the same answer as a map that isn't the player's own.
  std::error_code ec;
  if (!fs::is_directory(*maps / folder, ec)) return Outcome::failure(std::string(kNotOwnMap));

  if (auto install = find_game_installs(project)) {
    fs::path game_maps = install->dir / "maps";
    // The cheap test by folder name comes first; the comparison by content after it finds a base
    // map that was copied under another name.
    if (anything_at(game_maps / folder)) return Outcome::failure(std::string(kOriginalMap));
    if (holds_original_vlmap(*maps / folder, game_maps)) return Outcome::failure(std::string(kOriginalVlmap));
  }
  Json entry = catalog::find_own_catalog_map(project, folder).value_or(Json(nullptr));

  fs::path vault = vault_folder(project);
  if (Status made = make_folders(vault); !made) return Outcome::failure(made.error());
  fs::path upload = vault / upload_file_name();
  remove_quietly(upload);
  if (Status zipped = zip_folder_with_tar(upload, *maps, folder, "The map couldn't be zipped: "); !zipped) {
    remove_quietly(upload);
    return Outcome::failure(zipped.error());
  }
  auto bytes = read_bytes(upload);
  // Removed before the result is checked, so the zip is gone whether or not it could be read; the
  // upload works from memory.
  remove_quietly(upload);
  if (!bytes) return Outcome::failure(bytes.error());

  std::string query = vault_share_query(folder, entry, share.author, share.permission, share.note, share.description);
  auto agent = server_agent(project);
  if (!agent) return Outcome::failure(agent.error());
  auto account = require_account(project);
  if (!account) return Outcome::failure(account.error());
  auto answer = api_upload(*agent, query, account->token, *bytes);
  if (!answer) return Outcome::failure(answer.error());
  std::optional<int64_t> id;
  if (answer->is_object() && answer->contains("id")) id = json_i64((*answer)["id"]);
  // Without a number there is no address for the preview and nothing to report, so the share
  // counts as failed although the server answered the upload.
  if (!id) return Outcome::failure(std::string(kNoMapNumber));

  // The preview is an extra: the map has been uploaded already, so a missing image or a failed
  // second upload leaves the outcome a success. Its path comes from the catalog entry and is
  // joined to the cache folder, hence the check that it is relative and stays inside.
  auto preview = entry.is_object() ? json_text(entry, "preview") : std::nullopt;
  if (preview && is_safe_relative_path(*preview)) {
    if (auto image = read_file_whole(catalog::catalog_cache_folder(project) / *preview, read_cap::kCache)) {
      (void)api_upload(*agent, "/api/v1/maps/" + std::to_string(*id) + "/preview", account->token, *image);
    }
  }
  Json status = answer->is_object() && answer->contains("status") ? (*answer)["status"] : Json(nullptr);
  return Outcome::success(Json{{"id", *id}, {"status", status}, {"bytes", bytes->size()}});
}

}  // namespace tarn
