#include "content/engines.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/file_memo.hpp"
#include "base/files.hpp"
#include "core/sort.hpp"
#include "core/text.hpp"
#include "game/content_check.hpp"
#include "game/exe_version.hpp"
#include "game/manifests.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

// The program file's path when the manifest's "exe" expands to something.
std::optional<fs::path> program_path(const LaunchPaths& paths, const Json& engine) {
  std::string error;
  std::optional<std::string> program = expand_placeholders(engine_exe_text(engine), launch_context(paths), error);
  if (!program || program->empty()) return std::nullopt;
  return fs::path(*program);
}

Json refused_entry(const ManifestEntry& entry) {
  std::string file = path_text(entry.path.filename());
  return Json{{"id", file}, {"name", file}, {"built", false}, {"error", entry.error}, {"launches", Json::array()}};
}

Json engine_entry(const LaunchPaths& paths, const ManifestEntry& entry) {
  const Json& engine = *entry.document;
  std::string check_error;
  std::optional<LaunchContext> context = engine_paths_with_content(paths, engine, check_error);

  std::optional<fs::path> program;
  if (context) {
    const std::string* exe = context->var("exe");
    if (exe != nullptr && !exe->empty() && regular_file_at(*exe)) program = fs::path(*exe);
  }

  std::string version = engine_version(engine);
  if (program && engine_version_from_exe(engine)) {
    static FileMemo<std::optional<std::string>> versions;
    if (auto found = versions.get(*program, exe_file_version)) version = *found;
  }

  std::string build = engine_build(engine);
  if (engine_build_from_hash(engine)) {
    // Hashing a large program takes a tenth of a second: done again only when it changed.
    static FileMemo<std::optional<std::string>> digests;
    std::optional<std::string> digest = program ? digests.get(*program, file_sha256) : std::nullopt;
    build = digest ? digest->substr(0, 8) : std::string();
  }

  Json entry_json = Json::object();
  entry_json["id"] = manifest_id(engine);
  entry_json["name"] = manifest_name(engine);
  entry_json["version"] = version;
  entry_json["build"] = build;
  entry_json["bits"] = engine_bits(engine);
  entry_json["license"] = engine_license(engine);
  entry_json["note"] = engine_note(engine);
  entry_json["default"] = engine_is_default(engine);
  entry_json["built"] = program.has_value();
  entry_json["exe"] = program ? path_text(*program) : std::string();
  entry_json["launches"] = launch_kinds(engine);
  entry_json["manifest"] = path_text(entry.path.filename());
  entry_json["installable"] = plan_download(paths, engine).ok();
  entry_json["downloadBytes"] = download_bytes(engine);
  entry_json["updateOf"] = engine_update_of(engine);
  entry_json["error"] = context ? std::string() : check_error;
  return entry_json;
}

}  // namespace

bool same_folder_path(const fs::path& a, const fs::path& b) {
  auto pieces = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& piece : path) {
      if (piece.empty() || piece == ".") continue;
      out.push_back(piece.string());
    }
    return out;
  };
  return pieces(a) == pieces(b);
}

Result<std::string> install_engine(const LaunchPaths& paths, const Json& engine, const FetchTools& tools) {
  using R = Result<std::string>;
  const std::string display = engine_full_name(engine);
  Result<DownloadPlan> plan = plan_download(paths, engine);
  if (!plan) return R::failure(plan.error());

  std::optional<fs::path> program = program_path(paths, engine);
  if (program && regular_file_at(*program)) return display + " is installed already.";

  Result<bool> downloaded = fetch_and_unpack(display, plan.value(), tools);
  if (!downloaded) return R::failure(downloaded.error());
  if (!program) return R::failure(display + "'s manifest names no program.");
  if (regular_file_at(*program)) {
    return display + " installed" + (downloaded.value() ? "" : " from the archive kept from before") + ".";
  }
  return R::failure(display + " was unpacked, but its program isn't where its manifest says: " + path_text(*program));
}

Result<std::string> remove_engine(const LaunchPaths& paths, const Json& engine, const RunningProbe& running) {
  using R = Result<std::string>;
  const std::string display = engine_full_name(engine);
  Result<DownloadPlan> plan = plan_download(paths, engine);
  if (!plan) return R::failure(plan.error());
  const fs::path& extract = plan->extract;
  if (!is_inside_folder(paths.project / "engines", extract) || same_folder_path(extract, plan->folder)) {
    return R::failure(display + "'s folder isn't one the launcher removes.");
  }

  std::string process = engine_process(engine);
  if (!process.empty()) {
    // Deleting a running game's files could break it mid-game: without the
    // list of running programs, the removal waits rather than guesses.
    std::optional<RunningSet> now_running = running();
    if (!now_running) {
      return R::failure(display + " can't be removed now: the list of running programs could not be read.");
    }
    if (now_running->contains(ascii_lower(process))) return R::failure(display + " is running. Close it first.");
  }

  if (!anything_at(extract)) return display + " isn't installed.";
  // Through descriptors, never a link: a folder of the engine swapped for one
  // meanwhile leads the removal nowhere else.
  if (Status removed = remove_tree(extract); !removed) return R::failure(removed.error());
  return display + " removed. Its download is kept, so installing it again needs no download.";
}

Json list_engines(const std::optional<fs::path>& project) {
  Json entries = Json::array();
  if (!project) return entries;
  LaunchPaths paths = paths_with_game(*project);
  std::vector<Json> list;
  for (const ManifestEntry& entry : read_engine_manifests(*project)) {
    list.push_back(entry.accepted() ? engine_entry(paths, entry) : refused_entry(entry));
  }
  std::stable_sort(list.begin(), list.end(), engines_default_first);
  for (Json& item : list) entries.push_back(std::move(item));
  return entries;
}

}  // namespace tarn
