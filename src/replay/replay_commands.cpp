// The replay commands of the Replays view: the replay and saved-game lists,
// a replay's set-up for "Rehost", and a vault replay fetched into the online
// engine's replay folder.
#include "base/config.hpp"
#include "base/files.hpp"
#include "base/root_work.hpp"
#include "core/answer.hpp"
#include "core/path_bytes.hpp"
#include "core/text.hpp"
#include "game/manifests.hpp"
#include "game/placeholders.hpp"
#include "launch/running_games.hpp"
#include "replay/commands.hpp"
#include "replay/replay_lists.hpp"
#include "replay_format/replay_file.hpp"
#include "replay_format/replay_reader.hpp"
#include "server/api.hpp"
#include "server/signed.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplayExtension = "VLDMReplay";
constexpr std::string_view kKeepsNoReplays = "That engine keeps no replays.";

Outcome replay_setup_outcome(const fs::path& file) {
  if (!has_extension_ignoring_case(file.filename().native(), kReplayExtension)) {
    return Outcome::failure("That isn't a replay file.");
  }
  // Refused as Watch refuses it (check_replay_file): a file that is no replay, in the same words.
  Result<std::string> bytes = read_file_bounded(file, read_cap::kReplay);
  if (!bytes) return Outcome::failure(prefixed_error_text(path_text(file), bytes.error()));
  Result<Json> setup = replay_setup_json(*bytes);
  if (!setup) return Outcome::failure(not_a_replay_text(setup.error()));
  return Outcome::success(std::move(setup).value());
}

Outcome vault_replay_outcome(const fs::path& project, int64_t id, std::string_view wanted_engine) {
  Result<Json> engine = online_engine(project, wanted_engine);
  if (!engine) return Outcome::failure(engine.error());
  std::optional<GameFileFolder> replays = engine_replays(*engine);
  if (!replays || replays->dir.empty()) return Outcome::failure(std::string(kKeepsNoReplays));
  std::string error;
  std::optional<std::string> folder = expand_placeholders(replays->dir, launch_context(base_launch_paths(project)), error);
  if (!folder) return Outcome::failure(error);
  // A folder that is not absolute would land in whatever folder this process runs in.
  if (!fs::path(*folder).is_absolute()) return Outcome::failure(std::string(kKeepsNoReplays));
  if (Status checked = check_roots_own_path(*folder); !checked) return Outcome::failure(checked.error());
  fs::path destination = fs::path(*folder) / ("vault-" + std::to_string(id) + "." + std::string(kReplayExtension));

  Result<ApiAgent> agent = server_agent(project);
  if (!agent) return Outcome::failure(agent.error());
  std::optional<Account> account = read_account(project);
  if (!account) return Outcome::failure(std::string(kSignInFirst));
  // Two fetches of one replay would share the temporary file: one at a time.
  std::unique_lock<std::mutex> lock = lock_file(destination);
  // No replay the readers take is larger than their cap, so a larger answer is no replay.
  Result<Sha256> written = api_download(*agent, "/api/v1/replays/" + std::to_string(id) + "/file", account->token,
                                        destination, nullptr, DownloadCap{read_cap::kReplay});
  if (!written) return Outcome::failure(written.error());
  return Outcome::success(Json{{"file", path_text(destination)}, {"engine", json_text_or_empty(*engine, "id")}});
}

}  // namespace

namespace commands {

Json replays(const CommandCall& call) {
  if (!call.app.project) return Json::array();
  return list_replays_or_saves(*call.app.project, "replays");
}

Json saves(const CommandCall& call) { return list_saved_games(call.app.project); }

// "file_bytes" names a file whose name is not UTF-8, as the replay list gives it.
Json replay_setup(const CommandCall& call) { return command_answer(replay_setup_outcome(named_path(call.args.raw(), "file"))); }

Json online_replay_get(const CommandCall& call) {
  fs::path project = project_folder_or_reject(call.app);
  return command_answer(vault_replay_outcome(project, call.args.i64("id"), call.args.text("engine")));
}

}  // namespace commands
}  // namespace tarn
