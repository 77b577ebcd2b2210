#include "launch/launch_plan.hpp"

#include <system_error>

#include "base/config.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "catalog/mod_list.hpp"
#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "game/content_check.hpp"
#include "game/game_folders.hpp"
#include "game/manifests.hpp"
#include "game/recipe.hpp"
#include "launch/skirmish.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// "host:port" with a plain host name or IPv4 address and a port 1..65535.
bool is_host_and_port(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  if (!ascii_digits(port, 1, 5)) return false;
  unsigned long value = std::stoul(std::string(port));
  return value >= 1 && value <= 65535;
}

// The mods, asked for only when the plan needs them, and only once.
class LazyMods {
 public:
  LazyMods(const ModLister& lister, const LaunchPaths& paths) : lister_(lister), paths_(paths) {}
  const std::vector<Json>& get() {
    if (!mods_) mods_ = lister_ ? lister_(paths_) : std::vector<Json>();
    return *mods_;
  }

 private:
  const ModLister& lister_;
  const LaunchPaths& paths_;
  std::optional<std::vector<Json>> mods_;
};

Status game_file_step(const Json& engine, std::string_view kind, const std::string& name, const Json& config,
                      LaunchContext& context, LaunchPlan& plan) {
  bool replay = kind == "replay";
  std::string_view label = replay ? "replays" : "saved games";
  std::optional<GameFileFolder> files = replay ? engine_replays(engine) : engine_saves(engine);
  if (!files) return Status::failure(fill("{} keeps no {} the launcher knows of.", {name, label}));
  std::string error;
  std::optional<std::string> folder = expand_placeholders(files->dir, context, error);
  if (!folder) return Status::failure(error);
  // "replay_bytes" or "save_bytes" names a file whose name is not UTF-8, as the lists give it.
  fs::path file = named_path(config, replay ? "replay" : "save");
  std::error_code ec;
  bool accepted = has_extension_ignoring_case(file.filename().string(), files->ext) &&
                  is_inside_folder(fs::path(*folder), file) && fs::is_regular_file(file, ec);
  if (!accepted) return Status::failure(fill("That isn't one of {}'s {}: {}", {name, label, path_text(file)}));
  // The path itself, byte for byte: the game is handed the very file.
  context.set_var(replay ? "replay" : "save", file.native());
  if (replay) plan.replay = file;
  return Status::success();
}

// The folder an engine's program comes with: its folder in the project's
// engines (the program may lie deeper in it), else the program's own folder.
fs::path engine_folder(const LaunchPaths& paths, const fs::path& program) {
  if (program.empty()) return {};
  const fs::path engines = paths.project / "engines";
  const fs::path inside = program.lexically_normal().lexically_relative(engines);
  if (!inside.empty() && *inside.begin() != ".." && *inside.begin() != "." && inside.has_parent_path()) {
    return engines / *inside.begin();
  }
  return program.parent_path();
}

// Root working for itself relies on every path a start names: the game
// runs as root, reads its program, content and scripts there, and writes its
// log, replays and saves there. Each is checked where it is (not only the
// project's own trees), before anything is written or started.
Status check_relied_on(const LaunchPlan& plan, const Json& engine, const LaunchPaths& paths,
                       const LaunchContext& context) {
  std::vector<fs::path> relied_on = {fs::path(plan.exe), plan.program, plan.cwd, paths.project / "play",
                                     settings_path(paths.project)};
  for (const auto* path : {&plan.session, &plan.log, &plan.replay}) {
    if (*path) relied_on.push_back(**path);
  }
  for (const auto& write : plan.writes) relied_on.push_back(write.first);
  if (const std::string* save = context.var("save")) relied_on.emplace_back(*save);
  for (const std::string& id : needed_content_ids(engine)) {
    if (const std::string* content = context.var("content:" + id)) relied_on.emplace_back(*content);
  }
  for (const auto& files : {engine_replays(engine), engine_saves(engine)}) {
    std::string ignored;
    if (!files) continue;
    if (std::optional<std::string> folder = expand_placeholders(files->dir, context, ignored)) {
      relied_on.emplace_back(*folder);
    }
  }
  if (paths.game_dir) relied_on.push_back(*paths.game_dir);
  for (const fs::path& path : relied_on) {
    if (path.empty()) continue;
    if (Status checked = check_roots_own_path(path); !checked) return checked;
  }
  // What the game is handed to read and run, whole: the engine's folder, the
  // scripts in play and the mods in the player's Documents. The start looks
  // at no whole tree, so the launch looks at these.
  std::vector<fs::path> trees = {engine_folder(paths, fs::path(plan.exe)), paths.project / "play"};
  if (paths.documents) trees.push_back(game_user_folder(*paths.documents) / "mods");
  for (const fs::path& tree : trees) {
    if (Status checked = check_roots_own_tree(tree); !checked) return checked;
  }
  return Status::success();
}

Status add_writes(const Json* items, const LaunchPaths& paths, const std::string& name, const LaunchContext& context,
                  LaunchPlan& plan) {
  if (items == nullptr) return Status::success();
  if (!items->is_array()) return Status::failure("\"write\" must be a list");
  for (const Json& item : *items) {
    std::string error;
    std::optional<std::string> path = expand_placeholders(json_text_or_empty(item, "path"), context, error);
    if (!path) return Status::failure(error);
    if (!is_inside_folder(paths.project, fs::path(*path))) {
      return Status::failure(fill("{}'s manifest writes outside the project folder: {}", {name, *path}));
    }
    std::optional<std::string> text = expand_placeholders(json_text_or_empty(item, "text"), context, error);
    if (!text) return Status::failure(error);
    plan.writes.emplace_back(fs::path(*path), std::move(*text));
  }
  return Status::success();
}

Status add_env(const Json* env, const std::string& name, const LaunchContext& context, LaunchPlan& plan) {
  if (env == nullptr) return Status::success();
  if (!env->is_object()) return Status::failure("\"env\" must be a table of names and values");
  for (auto it = env->begin(); it != env->end(); ++it) {
    const std::string& key = it.key();
    if (key.empty() || key.find('=') != std::string::npos) {
      return Status::failure(fill("{}'s manifest has a bad environment name: {}", {name, key}));
    }
    if (!it.value().is_string()) return Status::failure("an \"env\" value must be text");
    std::string error;
    std::optional<std::string> value = expand_placeholders(it.value().get_ref<const std::string&>(), context, error);
    if (!value) return Status::failure(error);
    plan.env.emplace_back(key, std::move(*value));
  }
  return Status::success();
}

}  // namespace

std::vector<Json> installed_mods(const LaunchPaths& paths) { return list_mods(paths); }

std::vector<std::string> muted_names_for_game(const fs::path& project) {
  std::vector<std::string> names;
  Json settings = read_settings(project);
  const Json* muted = json_member(settings, "muted");
  if (muted == nullptr || !muted->is_array()) return names;
  for (const Json& item : *muted) {
    if (!item.is_string()) continue;
    std::string name(trim_white_space(item.get_ref<const std::string&>()));
    std::erase(name, ',');
    if (!name.empty() && name.find(' ') == std::string::npos) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> mod_switch_args(const LaunchPaths& paths, const std::vector<Json>& mods) {
  std::vector<std::string> ui = ui_mod_uids(mods);
  std::vector<std::string> muted = muted_names_for_game(paths.project);
  std::vector<std::string> args;
  if (ui.empty() && muted.empty()) return args;
  auto joined = [](const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
    return out;
  };
  args.push_back("--");
  if (!ui.empty()) {
    args.push_back("/kestruneuimods");
    args.push_back(joined(ui));
  }
  if (!muted.empty()) {
    args.push_back("/kestrunemuted");
    args.push_back(joined(muted));
  }
  return args;
}

Result<LaunchPlan> build_launch_plan(const LaunchPaths& paths, const Json& engine, std::string_view kind,
                                     const Json& config, const ModLister& mods) {
  using Failure = Result<LaunchPlan>;
  const std::string name = manifest_name(engine);
  const Json* entry_member = launch_entry(engine, kind);
  if (entry_member == nullptr) {
    return Failure::failure(fill("{} can't be started that way from the launcher ({}).", {name, kind}));
  }
  const Json& entry = *entry_member;

  std::string error;
  std::optional<LaunchContext> checked = engine_paths_with_content(paths, engine, error);
  if (!checked) return Failure::failure(error);
  LaunchContext& context = *checked;
  LaunchPlan plan;
  if (const std::string* exe = context.var("exe")) plan.exe = *exe;
  LazyMods mod_list(mods, paths);

  if (json_bool(config, "live").value_or(false)) context.set_flag("live");
  context.set_flag(json_bool(config, "fullscreen").value_or(false) ? "fullscreen" : "windowed");

  std::string width = "1920";
  std::string height = "1080";
  if (std::optional<std::string> size = json_text(config, "size")) {
    size_t x = size->find('x');
    if (x != std::string::npos) {
      std::string_view w = std::string_view(*size).substr(0, x);
      std::string_view h = std::string_view(*size).substr(x + 1);
      if (ascii_digits(w, 3, 5) && ascii_digits(h, 3, 5)) {
        width = w;
        height = h;
      }
    }
  }
  context.set_var("width", width);
  context.set_var("height", height);

  if (kind == "skirmish") {
    SkirmishInput input{config, entry, name, mod_list.get()};
    plan.mods_missing = skirmish_mods_missing(config, mod_list.get());
    if (Status status = apply_skirmish_setup(input, context, plan.notes); !status) return Failure::failure(status.error());
  } else if (kind == "replay" || kind == "continue") {
    if (Status status = game_file_step(engine, kind, name, config, context, plan); !status) {
      return Failure::failure(status.error());
    }
  } else if (kind == "join") {
    std::string address(trim_white_space(json_text_or_empty(config, "address")));
    if (!is_host_and_port(address)) {
      return Failure::failure("That isn't an address and a port, as 192.168.1.20:16010: \"" + address + "\"");
    }
    context.set_var("address", address);
  } else if (kind == "campaign") {
    std::string campaign(trim_white_space(json_text_or_empty(config, "campaign")));
    if (campaign != "new" && campaign != "select" && campaign != "continue") {
      return Failure::failure("No such way into the campaign: \"" + campaign + "\"");
    }
    context.set_var("campaign", campaign);
  }

  if (json_text(entry, "takes") == "gameconfig") {
    plan.session = paths.project / "play" / "sessions" / ("session_" + paths.stamp + ".lua");
    context.set_var("session", path_text(*plan.session));
  }
  if (std::optional<std::string> log = json_text(entry, "log")) {
    std::optional<std::string> expanded = expand_placeholders(*log, context, error);
    if (!expanded) return Failure::failure(error);
    plan.log = fs::path(*expanded);
    context.set_var("log", *expanded);
  }

  if (Status status = add_writes(json_member(engine, "write"), paths, name, context, plan); !status) {
    return Failure::failure(status.error());
  }
  if (Status status = add_writes(json_member(entry, "write"), paths, name, context, plan); !status) {
    return Failure::failure(status.error());
  }

  static const Json kNoArgs = Json::array();
  const Json* recipe = json_member(entry, "args");
  if (!expand_launch_args(recipe != nullptr ? *recipe : kNoArgs, context, plan.args, error)) {
    if (error == kRecipeTooLarge) return Failure::failure(fill("{}'s manifest: {}", {name, error}));
    return Failure::failure(error);
  }

  if (Status status = add_env(json_member(engine, "env"), name, context, plan); !status) {
    return Failure::failure(status.error());
  }
  if (Status status = add_env(json_member(entry, "env"), name, context, plan); !status) {
    return Failure::failure(status.error());
  }

  if (std::optional<std::string> via = json_text(entry, "via")) {
    std::optional<std::string> program = expand_placeholders(*via, context, error);
    if (!program) return Failure::failure(error);
    plan.program = fs::path(*program);
  } else {
    plan.program = fs::path(plan.exe);
  }

  if (std::optional<std::string> cwd = json_text(entry, "cwd")) {
    std::optional<std::string> folder = expand_placeholders(*cwd, context, error);
    if (!folder) return Failure::failure(error);
    plan.cwd = fs::path(*folder);
  } else if (plan.program.has_parent_path()) {
    plan.cwd = plan.program.parent_path();
  } else {
    plan.cwd = paths.project;
  }

  for (const std::string& note : json_text_items(entry, "notes")) plan.notes.push_back(note);

  if (engine_game_args(engine)) plan.mod_switches = mod_switch_args(paths, mod_list.get());
  if (Status checked = check_relied_on(plan, engine, paths, context); !checked) return Failure::failure(checked.error());
  return plan;
}

}  // namespace tarn
