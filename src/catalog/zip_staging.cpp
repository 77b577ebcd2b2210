#include "catalog/zip_staging.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "base/archive.hpp"
#include "base/files.hpp"
#include "catalog/map_scan.hpp"
#include "catalog/safe_path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_folders.hpp"
#include "platform/open_file.hpp"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".part-";
constexpr size_t kStagingDigits = 16;
// The longest file name the player's file systems take, in bytes.
constexpr size_t kNameMax = 255;
// How many fresh names a staging tries before it gives up.
constexpr int kStagingTries = 8;

// The mark every staging folder gets before anything else goes in: a
// clean-up removes only folders that hold it, never one for its name alone.
constexpr std::string_view kOwnMarkName = ".tarn-staging";
constexpr std::string_view kOwnMarkText = "Kestrune launcher: staging folder\n";
// What the staging puts together lies in this folder beside the mark.
constexpr std::string_view kWorkFolder = "work";

// 64 bits from the system's random source (32 bits a draw).
uint64_t random_64() {
  static std::mutex guard;
  static std::random_device device;
  std::lock_guard hold(guard);
  uint64_t high = device();
  return (high << 32) | device();
}

// ".{NAME}.part-{RANDOM as 16 hex digits}", NAME cut at a character's start
// so that the whole fits one file name whatever NAME's length.
std::string staging_name(std::string_view name, uint64_t random) {
  constexpr size_t kRoom = kNameMax - 1 - kStagingMark.size() - kStagingDigits;
  if (name.size() > kRoom) {
    size_t end = kRoom;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name = name.substr(0, end);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(kStagingDigits, '0');
  for (size_t i = 0; i < kStagingDigits; ++i) digits[i] = kHex[(random >> (60 - 4 * i)) & 0xF];
  return "." + std::string(name) + std::string(kStagingMark) + digits;
}

Status write_own_mark(const fs::path& folder) {
  const fs::path mark = folder / kOwnMarkName;
  auto failed = [&mark] {
    return Status::failure(prefixed_error_text(mark, std::error_code(errno ? errno : EIO, std::system_category())));
  };
  errno = 0;
  std::FILE* out = platform::open_for_writing(mark);
  if (out == nullptr) return failed();
  if (std::fwrite(kOwnMarkText.data(), 1, kOwnMarkText.size(), out) != kOwnMarkText.size()) {
    Status status = failed();
    std::fclose(out);
    return status;
  }
  if (std::fclose(out) != 0) return failed();
  return Status::success();
}

// How a staging-named folder shows it is one of ours.
enum class Ownership {
  theirs,    // no mark: it stays, whatever its name
  marked,    // our mark: removed with all it holds
  unmarked,  // empty, or a begun mark alone: a staging stopped before its mark was whole
};

// Read on the claimed folder itself, not through its name again.
Ownership ownership_of(const platform::FolderClaim& folder) {
  const size_t entries = folder.entry_count(2);
  if (entries == 0) return Ownership::unmarked;
  auto text = folder.file_start(std::string(kOwnMarkName), kOwnMarkText.size() + 1);
  if (!text) return Ownership::theirs;
  if (*text == kOwnMarkText) return Ownership::marked;
  return entries == 1 && kOwnMarkText.starts_with(*text) ? Ownership::unmarked : Ownership::theirs;
}

// Removes FOLDER, a staging-named folder claimed by the caller as CLAIM, when
// it is provably ours; an unmarked one only while nothing but a begun mark is
// in it. What it holds goes through the claimed folder itself: a folder put
// in its name's place meanwhile is never entered.
void remove_when_ours(const fs::path& folder, const platform::FolderClaim& claim) {
  std::error_code ec;
  switch (ownership_of(claim)) {
    case Ownership::theirs:
      return;
    case Ownership::marked:
      claim.empty_quietly();
      break;
    case Ownership::unmarked:
      claim.remove_file_quietly(std::string(kOwnMarkName));
      break;
  }
  fs::remove(folder, ec);  // an empty folder alone: it fails, and keeps it, if anything came in meanwhile
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (name.size() < 1 + kStagingMark.size() + kStagingDigits || name.front() != '.') return false;
  std::string_view digits = name.substr(name.size() - kStagingDigits);
  return name.substr(0, name.size() - kStagingDigits).ends_with(kStagingMark) &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_abandoned_staging(const fs::path& parent) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (is_staging_name(it->path().filename().native()) && it->is_directory(kind) && !it->is_symlink(kind)) {
      found.push_back(it->path());
    }
  }
  for (const fs::path& folder : found) {
    // Held while it goes, so a staging that opened it meanwhile sees it gone.
    auto claim = platform::claim_folder(folder, false);
    if (claim) remove_when_ours(folder, *claim);
  }
}

void remove_abandoned_player_staging() {
  for (const auto& folder : {user_maps_folder(), user_mods_folder()}) {
    if (folder) remove_abandoned_staging(*folder);
  }
}

StagingFolder::StagingFolder(fs::path path, platform::FolderClaim claim)
    : root_(std::move(path)), path_(root_ / kWorkFolder), claim_(std::move(claim)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : root_(std::exchange(other.root_, fs::path())),
      path_(std::exchange(other.path_, fs::path())),
      claim_(std::move(other.claim_)) {}

StagingFolder::~StagingFolder() {
  if (!root_.empty()) remove_tree_quietly(root_);  // still claimed: no clean-up meets it half removed
}

Result<StagingFolder> StagingFolder::make(const fs::path& parent, const std::string& name) {
  return make(parent, name, random_64);
}

Result<StagingFolder> StagingFolder::make(const fs::path& parent, const std::string& name,
                                          const std::function<uint64_t()>& random) {
  if (Status made = make_folders(parent); !made) return Result<StagingFolder>::failure(made.error());
  std::error_code ec;
  remove_abandoned_staging(parent);
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt == kStagingTries;
    fs::path path = parent / staging_name(name, random());
    ec = create_folder(path);
    // A name that is taken gets a fresh one.
    if (ec == std::errc::file_exists && !last) continue;
    // A refusal of the player's rights names their folder, never the staging name.
    if (ec) {
      return Result<StagingFolder>::failure(rights_refusal_text(ec, {parent}).value_or(prefixed_error_text(path, ec)));
    }
    // Marked before anything else goes in. A clean-up elsewhere may take it
    // before it is claimed, and a fresh name is tried then, as below.
    Status made = write_own_mark(path);
    if (made && (ec = create_folder(path / kWorkFolder))) {
      made = Status::failure(prefixed_error_text(path / kWorkFolder, ec));
    }
    if (!made) {
      if (last || fs::exists(path, ec)) {
        remove_tree_quietly(path);
        return Result<StagingFolder>::failure(made.error());
      }
      continue;
    }
    // A clean-up elsewhere may take the new folder before it is claimed; a
    // fresh name then.
    auto claim = platform::claim_folder(path, true);
    if (claim) return StagingFolder(std::move(path), std::move(*claim));
    if (claim.refused()) {
      remove_tree_quietly(path);  // only our mark in it: no lock here will ever guard it
      return Result<StagingFolder>::failure(claim.error());
    }
    if (last) {
      return Result<StagingFolder>::failure(
          prefixed_error_text(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
  }
}

Result<std::vector<std::string>> list_zip_checked(const fs::path& zip, const ZipLimits& limits, const StopFlag& stop,
                                                  std::string* unreadable_reason) {
  using R = Result<std::vector<std::string>>;
  auto listed = list_zip_entries(zip, limits.max_entries, stop, unreadable_reason);
  if (!listed) return R::failure(listed.error());
  for (const auto& entry : listed.value()) {
    if (!is_safe_relative_path(entry.name)) return R::failure(std::string(kUnsafeZipPath));
  }
  uint64_t total = 0;
  for (const auto& entry : listed.value()) {
    if (entry.kind == platform::ZipEntryKind::other) return R::failure(std::string(kZipHoldsLink));
    // The stated sizes refuse an archive early; what bounds the unpack is
    // what it counts as it writes.
    uint64_t stated = std::min(entry.stated_size.value_or(0), limits.max_bytes + 1);
    total += stated;
    if (stated > limits.max_file_bytes || total > limits.max_bytes) return R::failure(std::string(kZipTooLarge));
  }
  if (Status folders = check_zip_folders(listed.value(), limits); !folders) return R::failure(folders.error());
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : listed.value()) names.push_back(std::move(entry.name));
  return names;
}

bool zip_holds_map(const std::vector<std::string>& entries, const std::string& name) {
  const std::string scenario = catalog::scenario_file_name(name);
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    auto pieces = zip_entry_pieces(entry);
    // A folder entry ("…/") is no scenario file.
    return !entry.ends_with('/') && pieces && pieces->size() == 2 && ascii_equal_ignoring_case((*pieces)[0], name) &&
           (*pieces)[1] == scenario;
  });
}

Status unpack_folder_zip(const fs::path& zip, const fs::path& parent, const std::string& name,
                         const std::vector<std::string>& entries, const ZipLimits& limits, const StopFlag& stop) {
  auto staging = StagingFolder::make(parent, name);
  if (!staging) return Status::failure(staging.error());
  fs::path unpacked = staging->path() / "unpacked";
  fs::path merged = staging->path() / "merged";
  if (Status done = unzip_with_tar(zip, unpacked, limits, stop); !done) return done;

  std::vector<std::string> tops;  // top-level folder names in listing order
  for (const auto& entry : entries) {
    std::string top = entry.substr(0, entry.find('/'));
    if (ascii_equal_ignoring_case(top, name) && std::find(tops.begin(), tops.end(), top) == tops.end()) {
      tops.push_back(top);
    }
  }
  std::error_code ec;
  for (const auto& top : tops) {
    if (!fs::is_directory(fs::symlink_status(unpacked / top, ec))) continue;
    if (!fs::exists(merged, ec)) {
      fs::rename(unpacked / top, merged, ec);
      if (ec) return Status::failure(prefixed_error_text(merged, ec));
    } else if (Status copied = copy_folder_recursive(unpacked / top, merged); !copied) {
      return copied;
    }
  }
  if (!fs::exists(merged, ec)) (void)create_folders(merged);  // a zip of folder entries only; the rename tells a failure
  if (anything_at(parent / name)) {
    return Status::failure(prefixed_error_text(parent / name, std::make_error_code(std::errc::file_exists)));
  }
  fs::rename(merged, parent / name, ec);
  if (ec) return Status::failure(prefixed_error_text(parent / name, ec));
  return Status::success();
}

}  // namespace tarn
