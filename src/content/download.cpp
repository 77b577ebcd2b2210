#include "content/download.hpp"

#include <system_error>

#include "base/files.hpp"
#include "catalog/zip_staging.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/manifests.hpp"
#include "platform/open_file.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The folder names of a plan that belong to the launcher itself: the kept
// archives' folder, and every staging or replaced folder (all carry ".partial").
// Windows compares names without regard to case, so these do too.
bool is_reserved_extract_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return lower == "." || lower == kDownloadFolderName || lower.find(".partial") != std::string::npos;
}

// The archive's name must be one plain file name inside the download folder,
// and neither the download record nor another download's work in progress.
bool is_plain_archive_name(std::string_view file) {
  if (file.empty() || file == "." || file == "..") return false;
  if (file.find_first_of("/\\:?*") != std::string_view::npos) return false;
  std::string lower = ascii_lower(file);
  return lower != ascii_lower(kDownloadRecordName) && !lower.ends_with(".partial");
}

std::optional<uint64_t> plan_bytes(const Json& source) {
  const Json* bytes = json_member(source, "bytes");
  if (bytes == nullptr || !bytes->is_number_integer()) return std::nullopt;
  return json_u64(*bytes);
}

// The downloader's exit code for a file announced larger than it may take.
constexpr int kDownloaderTooLarge = 63;

std::string too_large_text(const std::string& display, const DownloadPlan& plan, uint64_t cap) {
  std::string limit = plan.bytes ? "its manifest's " + std::to_string(cap) + " bytes"
                                 : size_text(cap) + ", the most the launcher takes when a manifest gives no size";
  return display + "'s download is larger than " + limit + ": it was deleted, nothing was unpacked.";
}

void remove_file_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Appends this download's line to the record; a record that cannot be read
// as text starts afresh, and a failure to write it is not worth a failed install.
void note_download(const DownloadPlan& plan) {
  fs::path record = plan.archive.parent_path() / kDownloadRecordName;
  auto guard = lock_file(record);
  std::string text = read_text_file(record, read_cap::kCache).value_or(std::string());
  text += download_record_line(plan.sha256, path_text(plan.archive.filename()), local_time_stamp());
  (void)write_file_whole(record, text);
}

}  // namespace

Status swap_into_place(const fs::path& staging, const fs::path& extract) {
  fs::path aside = replaced_path(extract);
  remove_tree_quietly(aside);
  bool moved_aside = false;
  if (anything_at(extract)) {
    std::error_code ec;
    fs::rename(extract, aside, ec);
    if (ec) {
      remove_tree_quietly(staging);
      return Status::failure("Could not replace " + path_text(extract) + ": " + os_error_text(ec));
    }
    moved_aside = true;
  }
  std::error_code ec;
  fs::rename(staging, extract, ec);
  if (ec) {
    if (moved_aside) {
      std::error_code back;
      fs::rename(aside, extract, back);
    }
    remove_tree_quietly(staging);
    return Status::failure("Could not put " + path_text(extract) + " in place: " + os_error_text(ec));
  }
  remove_tree_quietly(aside);
  return Status::success();
}

fs::path download_partial_path(const fs::path& archive) {
  fs::path out = archive;
  out.replace_extension("partial");
  return out;
}

fs::path partial_path(const fs::path& path) {
  fs::path out = path;
  out += ".partial";
  return out;
}

fs::path replaced_path(const fs::path& extract) {
  fs::path out = extract;
  out += ".partial.old";
  return out;
}

Status unpack_archive(const fs::path& archive, const fs::path& into, const ZipLimits& limits, const StopFlag& stop) {
  // Refused on its listing before a folder is made, as the map and mod
  // routes do: a small zip of deep paths would make a million folders first,
  // and would as well before an entry at its end that can't be listed. A zip
  // that can't be read is told in its reader's words: the file is no zip, an
  // entry is encrypted, ….
  std::string unreadable_reason;
  auto listed = list_zip_checked(archive, limits, stop, &unreadable_reason);
  const bool unreadable = !listed && listed.error() == kZipUnreadable && !unreadable_reason.empty();
  Status unpacked = listed       ? unzip_with_tar(archive, into, limits, stop)
                    : unreadable ? Status::failure(unreadable_reason)
                                 : Status::failure(listed.error());
  if (unpacked) return unpacked;
  // The caller's sentence already says the archive could not be unpacked.
  std::string_view reason = unpacked.error();
  if (reason.starts_with(kZipNotUnpacked)) reason.remove_prefix(kZipNotUnpacked.size());
  return Status::failure(std::string(reason));
}

std::string tool_output_text(const std::string& bytes) { return std::string(trim_white_space(utf8_lossy(bytes))); }

std::string download_record_line(std::string_view sha256, std::string_view file, std::string_view stamp) {
  return std::string(sha256) + "  " + std::string(file) +
         "  (matched its manifest's SHA-256 when the launcher downloaded it, " + std::string(stamp) + ")\n";
}

Json download_bytes(const Json& manifest) {
  const Json* source = manifest_source(manifest);
  if (source == nullptr) return nullptr;
  const Json* bytes = json_member(*source, "bytes");
  return bytes == nullptr ? Json(nullptr) : *bytes;
}

Result<DownloadPlan> plan_download(const LaunchPaths& paths, const Json& manifest) {
  using R = Result<DownloadPlan>;
  const std::string name = manifest_name(manifest);
  const Json* source = manifest_source(manifest);
  if (source == nullptr) return R::failure(name + " has no download in its manifest.");

  std::string kind = json_text_or_empty(*source, "kind");
  if (kind != "zip") return R::failure(name + "'s download is of a kind the launcher can't install: " + kind);

  std::string error;
  std::optional<std::string> folder_text =
      expand_placeholders(json_text_or_empty(*source, "folder"), launch_context(paths), error);
  if (!folder_text) return R::failure(error);
  fs::path folder(*folder_text);
  if (!is_inside_folder(paths.project / "engines", folder)) {
    return R::failure(name + "'s download must go in the project's engines folder, not " + *folder_text);
  }

  std::string url = json_text_or_empty(*source, "url");
  std::string file = json_text_or_empty(*source, "file");
  if (file.empty()) {
    size_t slash = url.rfind('/');
    file = slash == std::string::npos ? url : url.substr(slash + 1);
  }
  bool address_ok = url.size() >= 8 && (url.starts_with("https://") || url.starts_with("file:///"));
  if (!address_ok || !is_plain_archive_name(file)) {
    return R::failure(name + "'s download address isn't one the launcher takes: " + url);
  }

  std::string sha256 = ascii_lower(json_text_or_empty(*source, "sha256"));
  if (!is_hex_digest(sha256)) return R::failure(name + "'s manifest has no SHA-256 for its download.");

  std::string extract_name = json_text_or_empty(*source, "extract_to");
  if (extract_name.empty() || extract_name.find_first_of("/\\") != std::string::npos ||
      extract_name.find("..") != std::string::npos) {
    extract_name = kDefaultExtractName;
  }
  if (is_reserved_extract_name(extract_name)) {
    return R::failure(name + "'s download can't unpack into \"" + extract_name +
                      "\": the launcher keeps that folder for itself.");
  }

  DownloadPlan plan;
  plan.bytes = plan_bytes(*source);
  plan.url = std::move(url);
  plan.sha256 = std::move(sha256);
  plan.folder = folder;
  plan.archive = folder / kDownloadFolderName / file;
  plan.extract = folder / extract_name;
  return plan;
}

Result<bool> fetch_and_unpack(std::string_view display_name, const DownloadPlan& plan, const FetchTools& tools) {
  using R = Result<bool>;
  const std::string display(display_name);
  // Two installs of one folder would share its work-in-progress names.
  auto guard = lock_file(plan.folder);

  if (Status made = create_folders(plan.archive.parent_path()); !made) {
    return R::failure("Could not make " + path_text(plan.folder) + ": " + made.error());
  }
  std::error_code ec;

  bool downloaded = false;
  if (file_sha256(plan.archive) != plan.sha256) {
    fs::path partial = download_partial_path(plan.archive);
    remove_file_quietly(partial);
    // Made here, empty, with a mode of its own: the downloader keeps the
    // mode of a file it writes over, where one it makes takes the umask's word alone.
    (void)platform::make_empty_file(partial);
    platform::DownloadBounds bounds;
    bounds.max_bytes = plan.bytes.value_or(tools.unsized_cap);
    bounds.floor_rate = tools.floor_rate;
    bounds.floor_window = tools.floor_window;
    bounds.connect = std::chrono::duration_cast<std::chrono::seconds>(ApiTimeouts{}.connect);
    bounds.stop = tools.stop.get();
    platform::RunResult fetched = platform::run_download(tools.downloader, plan.url, partial, bounds);
    if (!fetched.started) {
      remove_file_quietly(partial);
      return R::failure("Windows' curl.exe could not be run: " + fetched.start_error);
    }
    std::error_code size_error;
    uint64_t size = fs::file_size(partial, size_error);
    if (size_error) size = 0;
    if (fetched.exit_code != 0) {
      remove_file_quietly(partial);
      if (fetched.stopped) return R::failure(display + "'s download was stopped: nothing was kept.");
      if (fetched.exit_code == kDownloaderTooLarge || size > bounds.max_bytes) {
        return R::failure(too_large_text(display, plan, bounds.max_bytes));
      }
      return R::failure(display + " could not be downloaded: " + tool_output_text(fetched.err));
    }

    std::string actual = file_sha256(partial).value_or(std::string());
    if (actual != plan.sha256 || (plan.bytes && size != *plan.bytes)) {
      remove_file_quietly(partial);
      return R::failure(display + "'s download doesn't match its manifest (SHA-256 " + actual + ", " +
                        std::to_string(size) + " bytes): it was deleted, nothing was unpacked.");
    }
    // A rename over the old archive replaces it in one step.
    fs::rename(partial, plan.archive, ec);
    if (ec) {
      remove_file_quietly(partial);  // a later attempt downloads afresh anyway
      return R::failure("Could not keep the download: " + os_error_text(ec));
    }
    note_download(plan);
    downloaded = true;
  }

  fs::path staging = partial_path(plan.extract);
  remove_tree_quietly(staging);
  if (Status made = make_folders(staging); !made) return R::failure(made.error());

  if (Status unpacked = unpack_archive(plan.archive, staging, tools.unpack_limits, tools.stop); !unpacked) {
    remove_tree_quietly(staging);
    return R::failure(display + "'s archive could not be unpacked: " + unpacked.error());
  }

  if (Status swapped = swap_into_place(staging, plan.extract); !swapped) return R::failure(swapped.error());
  return downloaded;
}

}  // namespace tarn
