#include "catalog/zip_staging.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <system_error>
#include <utility>

#include "base/archive.hpp"
#include "base/files.hpp"
#include "catalog/safe_path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/game_folders.hpp"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".part-";
constexpr size_t kStagingDigits = 16;

fs::path staging_name(const fs::path& parent, const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  uint64_t n = salt ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return parent / ("." + name + std::string(kStagingMark) +
                   hex_lower(std::string_view(reinterpret_cast<const char*>(&n), 8)));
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
    if (is_staging_name(it->path().filename().native())) found.push_back(it->path());
  }
  for (const fs::path& folder : found) {
    // Held while it goes, so a staging that opened it meanwhile sees it gone.
    auto claim = platform::claim_folder(folder, false);
    if (claim) remove_tree_quietly(folder);
  }
}

void remove_abandoned_player_staging() {
  for (const auto& folder : {user_maps_folder(), user_mods_folder()}) {
    if (folder) remove_abandoned_staging(*folder);
  }
}

StagingFolder::StagingFolder(fs::path path, platform::FolderClaim claim)
    : path_(std::move(path)), claim_(std::move(claim)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), claim_(std::move(other.claim_)) {}

StagingFolder::~StagingFolder() {
  if (!path_.empty()) remove_tree_quietly(path_);  // still claimed: no clean-up meets it half removed
}

Result<StagingFolder> StagingFolder::make(const fs::path& parent, const std::string& name) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Result<StagingFolder>::failure(prefixed_error_text(parent, ec));
  remove_abandoned_staging(parent);
  for (int attempt = 0;; ++attempt) {
    fs::path path = staging_name(parent, name);
    if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return Result<StagingFolder>::failure(prefixed_error_text(path, ec));
    // A clean-up elsewhere may take the new folder before it is claimed; a
    // fresh name then.
    if (auto claim = platform::claim_folder(path, true)) return StagingFolder(std::move(path), std::move(*claim));
    if (attempt == 3) {
      return Result<StagingFolder>::failure(
          prefixed_error_text(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
  }
}

Result<std::vector<std::string>> list_zip_checked(const fs::path& zip, const ZipLimits& limits, const StopFlag& stop) {
  using R = Result<std::vector<std::string>>;
  auto listed = list_zip_entries(zip, limits.max_entries, stop);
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
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : listed.value()) names.push_back(std::move(entry.name));
  return names;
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
  if (!fs::exists(merged, ec)) fs::create_directories(merged, ec);  // a zip of folder entries only
  if (anything_at(parent / name)) {
    return Status::failure(prefixed_error_text(parent / name, std::make_error_code(std::errc::file_exists)));
  }
  fs::rename(merged, parent / name, ec);
  if (ec) return Status::failure(prefixed_error_text(parent / name, ec));
  return Status::success();
}

}  // namespace tarn
