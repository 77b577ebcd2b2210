#include "content/content_packs.hpp"

#include <algorithm>
#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "content/engines.hpp"
#include "core/text.hpp"
#include "game/manifests.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

Result<fs::path> expanded_path(const std::string& text, const LaunchContext& context) {
  std::string error;
  std::optional<std::string> expanded = expand_placeholders(text, context, error);
  if (!expanded) return Result<fs::path>::failure(error);
  return fs::path(*expanded);
}

}  // namespace

bool may_place_file_at(const fs::path& project, const fs::path& to) {
  const fs::path target = to.lexically_normal();
  for (const fs::path& own : {online_config_path(project), account_path(project), settings_path(project)}) {
    if (target == own.lexically_normal()) return false;
  }
  for (const fs::path& folder : {engine_manifests_folder(project), content_manifests_folder(project)}) {
    const fs::path manifests = folder.lexically_normal();
    if (target == manifests || is_inside_folder(manifests, target)) return false;
  }
  return true;
}

Result<std::string> install_content(const LaunchPaths& paths, const Json& pack, const FetchTools& tools) {
  using R = Result<std::string>;
  const std::string name = manifest_name(pack);
  Result<DownloadPlan> plan = plan_download(paths, pack);
  if (!plan) return R::failure(plan.error());

  const LaunchContext context = launch_context(paths);
  Result<fs::path> path = expanded_path(content_path_text(pack), context);
  if (!path) return R::failure(path.error());
  if (exists_here(path.value())) return name + " is there already.";

  Result<bool> downloaded = fetch_and_unpack(name, plan.value(), tools);
  if (!downloaded) return R::failure(downloaded.error());

  for (const PlaceItem& item : content_place(pack)) {
    Result<fs::path> from = expanded_path(item.from, context);
    if (!from) return R::failure(from.error());
    Result<fs::path> to = expanded_path(item.to, context);
    if (!to) return R::failure(to.error());
    if (!is_inside_folder(plan->extract, from.value()) || !is_inside_folder(paths.project, to.value()) ||
        !may_place_file_at(paths.project, to.value())) {
      return R::failure(name + "'s manifest places a file from or to a folder it may not: " + path_text(from.value()) +
                        " to " + path_text(to.value()));
    }
    // The copy goes by the path: root working for itself makes sure no one
    // else can lead it elsewhere (a refused folder is never made, either).
    if (Status checked = check_roots_own_path(to.value()); !checked) return R::failure(checked.error());
    (void)create_folders(to->parent_path());  // the copy tells a failure
    std::error_code ec;
    fs::copy_file(from.value(), to.value(), fs::copy_options::overwrite_existing, ec);
    if (ec) return R::failure("Could not put " + path_text(to.value()) + " in place: " + os_error_text(ec));
  }

  if (!exists_here(path.value())) {
    return R::failure(name + " was unpacked, but isn't where its manifest says: " + path_text(path.value()));
  }
  return name + " installed" + (downloaded.value() ? "" : " from the archive kept from before") + ".";
}

std::optional<std::string> next_engine_needing(const std::vector<Json>& engines, size_t& position, std::string_view id) {
  while (position < engines.size()) {
    const Json& engine = engines[position++];
    std::vector<std::string> needed = needed_content_ids(engine);
    if (std::find(needed.begin(), needed.end(), id) != needed.end()) return engine_full_name(engine);
  }
  return std::nullopt;
}

Json list_content(const std::optional<fs::path>& project) {
  Json entries = Json::array();
  if (!project) return entries;
  LaunchPaths paths = paths_with_game(*project);
  const LaunchContext context = launch_context(paths);

  std::vector<Json> engines;
  for (ManifestEntry& entry : read_engine_manifests(*project)) {
    if (entry.document) engines.push_back(std::move(*entry.document));
  }

  for (const ManifestEntry& entry : read_content_manifests(*project)) {
    if (!entry.document) continue;
    const Json& pack = *entry.document;
    std::string kind = content_kind(pack);
    if (kind != "tool" && kind != "game-code") continue;

    Result<fs::path> path = expanded_path(content_path_text(pack), context);
    const std::string id = manifest_id(pack);
    Json needed_by = Json::array();
    size_t position = 0;
    while (auto engine = next_engine_needing(engines, position, id)) needed_by.push_back(*engine);

    Json item = Json::object();
    item["id"] = id;
    item["name"] = manifest_name(pack);
    item["installed"] = path.ok() && exists_here(path.value());
    item["installable"] = plan_download(paths, pack).ok();
    item["downloadBytes"] = download_bytes(pack);
    item["neededBy"] = std::move(needed_by);
    item["license"] = content_license_note(pack);
    entries.push_back(std::move(item));
  }
  return entries;
}

}  // namespace tarn
