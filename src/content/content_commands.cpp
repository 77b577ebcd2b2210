// The engines and content commands: the two lists, engine install and
// removal, and content install.
#include "base/config.hpp"
#include "content/commands.hpp"
#include "content/content_packs.hpp"
#include "content/engines.hpp"
#include "core/text.hpp"
#include "game/manifests.hpp"

namespace tarn {
namespace {

Json sentence_answer(const Result<std::string>& said) {
  if (!said) return error_answer(said.error());
  return command_answer(Outcome::success(Json{{"said", said.value()}}));
}

std::string no_manifest(std::string_view kind, const std::string& id) {
  return "No " + std::string(kind) + " manifest for \"" + quoted_excerpt(id) + "\".";
}

// Runs ACT(project, manifest) on the KIND manifest, from READ's list, that the
// call's "id" names, and answers with its sentence.
template <class Act>
Json on_named_manifest(const CommandCall& call, std::string_view kind,
                       ManifestList (*read)(const std::filesystem::path&), Act act) {
  if (!call.app.project) return error_answer_str(kNoProjectShort);
  const std::filesystem::path& project = *call.app.project;
  std::string id = call.args.text("id");
  const ManifestList list = read(project);
  std::optional<Json> manifest = find_manifest_item_by_id(list, id);
  if (!manifest) return error_answer(manifest_missing_text(list, id, no_manifest(kind, id)));
  return sentence_answer(act(project, *manifest));
}

// The download and unpack of an install, ended by the launcher's stop.
FetchTools job_tools(const CommandCall& call) {
  FetchTools tools;
  tools.stop = call.app.stop;
  return tools;
}

}  // namespace

namespace commands {

Json engines(const CommandCall& call) { return list_engines(call.app.project); }

Json content(const CommandCall& call) { return list_content(call.app.project); }

Json engine_install(const CommandCall& call) {
  return on_named_manifest(call, "engine", read_engine_manifests, [&](const auto& project, const Json& engine) {
    return install_engine(paths_with_game(project), engine, job_tools(call));
  });
}

Json engine_remove(const CommandCall& call) {
  return on_named_manifest(call, "engine", read_engine_manifests, [](const auto& project, const Json& engine) {
    return remove_engine(base_launch_paths(project), engine);
  });
}

Json content_install(const CommandCall& call) {
  return on_named_manifest(call, "content", read_content_manifests, [&](const auto& project, const Json& pack) {
    return install_content(base_launch_paths(project), pack, job_tools(call));
  });
}

}  // namespace commands
}  // namespace tarn
