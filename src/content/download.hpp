// Verified downloads: a manifest's "source" object becomes a DownloadPlan, and
// a plan is carried out by fetching the zip archive with the system's
// downloader (or reusing the archive kept from before), proving it against
// the manifest's SHA-256 and size, keeping it with a line in the download
// record, unpacking it in-process into a staging folder (as a zip and nothing
// else, within limits counted on the bytes written) and only then swapping
// that folder into place. Nothing reaches its final name unverified or half
// unpacked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/archive.hpp"
#include "base/state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "game/placeholders.hpp"
#include "platform/downloader.hpp"
#include "platform/process.hpp"
#include "server/api.hpp"

namespace tarn {

struct DownloadPlan {
  std::optional<uint64_t> bytes;  // absent: the size is not checked
  std::string url;
  std::string sha256;             // 64 lower-case hex digits
  std::filesystem::path folder;   // holds everything of this download
  std::filesystem::path archive;  // folder/download/FILE: the kept archive
  std::filesystem::path extract;  // folder/EXTRACT-NAME: the unpacked archive in use
};

inline constexpr std::string_view kDownloadFolderName = "download";
inline constexpr std::string_view kDownloadRecordName = "SHA256.txt";
inline constexpr std::string_view kDefaultExtractName = "app";

// The plan for MANIFEST's "source", with placeholders expanded against the
// context of PATHS; or the sentence that says why the source is refused.
// Reads and writes nothing, so the lists can ask it of every manifest.
Result<DownloadPlan> plan_download(const LaunchPaths& paths, const Json& manifest);

// The value at "/source/bytes" as the manifest writes it; null when absent.
Json download_bytes(const Json& manifest);

// The most an archive whose manifest gives no size may hold: far above any
// engine or content pack, far below what would fill a player's disk.
inline constexpr uint64_t kUnsizedArchiveCap = uint64_t{4} << 30;

// What an engine, a content pack or a game build may unpack to. Generous, as
// an engine alone may unpack to several GiB and a content pack to many small
// files, but finite: a verified SHA-256 proves only that the archive is the
// one its manifest names, not that it is sound, and these bounds keep one that
// is not from filling the player's disk.
inline constexpr ZipLimits kContentZipLimits{
    .max_entries = 1'000'000,
    .max_bytes = uint64_t{32} << 30,       // 32 GiB
    .max_file_bytes = uint64_t{32} << 30,  // 32 GiB
};

// The program a fetch runs (the system's downloader unless a caller names
// another) and the bounds its download and its unpacking keep to.
struct FetchTools {
  platform::DownloadTool downloader = platform::download_tool();
  // The server client's pace floor: a host that sends less for a whole
  // window, or stalls, ends the download.
  uint64_t floor_rate = ApiTimeouts{}.floor_rate;
  std::chrono::seconds floor_window = ApiTimeouts{}.floor_window;
  uint64_t unsized_cap = kUnsizedArchiveCap;
  ZipLimits unpack_limits = kContentZipLimits;
  // When raised, a download or an unpacking under way ends at once.
  StopFlag stop;
};

// Carries PLAN out; DISPLAY names the download in its messages. True when the
// archive was downloaded now, false when the kept archive was reused. Runs of
// plans sharing a folder wait for each other. The download takes at most the
// manifest's size (or unsized_cap when it gives none) and keeps to the pace
// floor; past either, or stopped, it fails and its partial file is removed.
Result<bool> fetch_and_unpack(std::string_view display, const DownloadPlan& plan, const FetchTools& tools = {});

// The downloader's target beside the archive: ARCHIVE with its extension
// replaced by "partial" (engine-2.zip downloads into engine-2.partial).
std::filesystem::path download_partial_path(const std::filesystem::path& archive);
// The staging folder beside the extract folder: PATH with ".partial" appended,
// so two extract names never share one, nor meet one themselves.
std::filesystem::path partial_path(const std::filesystem::path& path);
// Where the replaced extract folder waits until the new one is in place.
std::filesystem::path replaced_path(const std::filesystem::path& extract);

// Moves the fresh STAGING folder to EXTRACT. The old folder is moved aside
// first and deleted only once the new one is in place, so a failure at any
// step leaves the old one where it was (and the staging folder is removed).
// Failures: "Could not replace {extract}: {reason}", "Could not put {extract} in place: {reason}".
Status swap_into_place(const std::filesystem::path& staging, const std::filesystem::path& extract);

// Unpacks the zip ARCHIVE into the existing folder INTO, in-process, within
// LIMITS and until STOP is raised (unzip_with_tar), once its listing has
// passed list_zip_checked: a zip refused there makes nothing. The failure is the reason
// alone, for the caller's own sentence: the reader's text when the file can't
// be opened as a zip or an entry of it can't be listed ("Unrecognized archive
// format" for anything but a zip, "an entry is encrypted"), "its job
// was stopped", "{name} is damaged" and the like, or one of
// the refusals of base/archive ("That zip unpacks to too much data: not
// unpacked." and the like). What was written before a failure stays: the
// caller removes INTO.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                      const ZipLimits& limits, const StopFlag& stop);
// What a program wrote to its error output, as one trimmed text.
std::string tool_output_text(const std::string& bytes);

// One line of the download record:
// "{sha256}  {file}  (matched its manifest's SHA-256 when the launcher downloaded it, {stamp})\n".
std::string download_record_line(std::string_view sha256, std::string_view file, std::string_view stamp);

}  // namespace tarn
