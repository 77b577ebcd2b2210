#include "content/updates.hpp"

#include <thread>
#include <utility>

#include "base/files.hpp"
#include "base/version.hpp"
#include "game/game_build.hpp"
#include "launch/running_games.hpp"
#include "platform/installer.hpp"
#include "platform/thread.hpp"
#include "server/api.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

// Empties the online state's progress text when it goes out of scope, so a
// download that fails or faults never leaves a stale "12 of 250 MB" behind.
class ProgressClearer {
 public:
  explicit ProgressClearer(const Online& online) : online_(online) {}
  ~ProgressClearer() { online_.lock()->progress.clear(); }
  ProgressClearer(const ProgressClearer&) = delete;
  ProgressClearer& operator=(const ProgressClearer&) = delete;

 private:
  const Online& online_;
};

uint64_t whole_mib_half_even(uint64_t bytes) {
  constexpr uint64_t kMib = uint64_t{1} << 20;
  uint64_t whole = bytes / kMib;
  uint64_t rest = bytes % kMib;
  if (rest > kMib / 2 || (rest == kMib / 2 && whole % 2 == 1)) ++whole;
  return whole;
}

uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The file holds exactly what was signed: the digest and the size both match.
bool matches_entry(const fs::path& file, const UpdateEntry& entry) {
  auto digest = file_sha256(file);
  return digest && *digest == entry.sha256 && size_or_zero(file) == entry.bytes;
}

Json offer(std::string_view have, const UpdateEntry& entry) {
  return Json{{"have", have}, {"version", entry.version}, {"bytes", entry.bytes}, {"notes", entry.notes}};
}

// After a launcher update has started its installer: the installer replaces
// the launcher, so this one ends shortly after, whatever the installer does.
void exit_after_installer(ShellHandle* shell) {
  std::thread([shell] {
    platform::run_guarded("restart after update", [shell] {
      std::this_thread::sleep_for(kExitAfterInstaller);
      shell->exit_application(0);
    });
  }).detach();
}

}  // namespace

fs::path update_download_folder(const fs::path& project) { return launcher_folder(project) / "downloads"; }

std::string update_progress_text(uint64_t received, uint64_t total) {
  return std::to_string(whole_mib_half_even(received)) + " of " + std::to_string(whole_mib_half_even(total)) + " MB";
}

Result<Json> fetch_updates(const ApiAgent& agent) { return api_request(agent, "GET", "/api/v1/updates"); }

Result<fs::path> download_published_file(const fs::path& project, const ApiAgent& agent, const Online& online,
                                         const UpdateEntry& entry) {
  using R = Result<fs::path>;
  ProgressClearer clear_progress(online);
  const fs::path destination = update_download_folder(project) / entry.file;

  // A file already downloaded with the signed digest is used again.
  if (file_sha256(destination) != entry.sha256) {
    std::string last;
    const uint64_t published = entry.bytes;
    DownloadProgress progress = [&online, &last, published](uint64_t received, std::optional<uint64_t>) {
      std::string text = update_progress_text(received, published);
      if (text == last) return;  // the page sees nothing new: spare the lock
      last = text;
      online.lock()->progress = std::move(text);
    };
    // The signed size is known before a byte comes: nothing larger is taken.
    auto downloaded = api_download(agent, "/files/" + entry.file, std::nullopt, destination, progress,
                                   DownloadCap{entry.bytes, "the size its update was signed for"});
    if (!downloaded) return R::failure(downloaded.error());
  }

  if (matches_entry(destination, entry)) return destination;
  return R::failure(remove_file_pass_error(destination, std::string(kUpdateMismatch)));
}

Status start_verified_installer(const fs::path& file, const UpdateEntry& entry, const InstallerStarter& start) {
  // Checked and started are one sealed copy: whoever can change the file
  // (the player, a program of theirs) can't swap it between the two.
  platform::SealResult sealed = platform::seal_program(file, entry.bytes);
  if (!sealed.program) {
    if (!sealed.failure.file_unreadable) return Status::failure(installer_error_text(sealed.failure.reason));
    return Status::failure(remove_file_pass_error(file, std::string(kUpdateMismatch)));
  }
  const platform::SealedProgram& program = *sealed.program;
  if (program.size() != entry.bytes || program_sha256(program) != entry.sha256) {
    return Status::failure(remove_file_pass_error(file, std::string(kUpdateMismatch)));
  }
  std::vector<std::string> args(std::begin(kInstallerArgs), std::end(kInstallerArgs));
  if (auto error = start(program, file, args)) return Status::failure(installer_error_text(*error));
  return Status::success();
}

Result<Json> check_for_updates(const fs::path& project) {
  // online.json is read once: the same reading names the server and holds the update key.
  const OnlineConfig config = read_online_config(project);
  if (config.server.empty()) return Json{{"configured", false}};
  auto agent = api_agent(config.server, config.pin);
  if (!agent) return Result<Json>::failure(agent.error());
  auto published = fetch_updates(*agent);
  if (!published) return Result<Json>::failure(published.error());

  Json answer = {{"configured", true}, {"dev", is_dev_copy(project)}, {"launcher", nullptr}, {"game", nullptr}};
  const std::pair<std::string_view, std::string> kinds[] = {
      {"launcher", std::string(kLauncherVersion)},
      {"game", installed_game_build(project)},
  };
  for (const auto& [kind, have] : kinds) {
    UpdateCheck checked = check_update_manifest(*published, kind, config.update_key);
    if (auto* refusal = std::get_if<UpdateRefusal>(&checked)) {
      answer[std::string(kind) + "_error"] = refusal->message;
    } else if (auto* entry = std::get_if<UpdateEntry>(&checked)) {
      // Versions are compared for equality only: an older one is offered too.
      if (entry->version != have) answer[std::string(kind)] = offer(have, *entry);
    }
  }
  return answer;
}

Result<Json> install_update(const fs::path& project, const Online& online, std::string_view kind, ShellHandle* shell,
                            const SwapTools& tools) {
  using R = Result<Json>;
  if (is_dev_copy(project)) return R::failure(std::string(kUpdateDevCopy));
  if (kind != "game" && kind != "launcher") return R::failure(std::string(kNoSuchUpdate));
  if (Status free = check_game_not_running(project, online); !free) return R::failure(free.error());

  auto config = configured_server(project);
  if (!config) return R::failure(config.error());
  auto agent = api_agent(config->server, config->pin);
  if (!agent) return R::failure(agent.error());
  auto published = fetch_updates(*agent);
  if (!published) return R::failure(published.error());
  UpdateCheck checked = check_update_manifest(*published, kind, config->update_key);
  if (auto* refusal = std::get_if<UpdateRefusal>(&checked)) return R::failure(refusal->message);
  if (std::holds_alternative<NoUpdateEntry>(checked)) return R::failure(std::string(kNoUpdateNow));
  const UpdateEntry& entry = std::get<UpdateEntry>(checked);

  auto file = download_published_file(project, *agent, online, entry);
  if (!file) return R::failure(file.error());
  if (!is_inside_folder(project, *file)) return R::failure(std::string(kUpdateOutside));

  if (kind == "game") {
    auto said = install_game_build(project, *file, entry, tools);
    if (!said) return R::failure(said.error());
    return Json{{"said", *said}, {"version", entry.version}};
  }

  if (Status started = start_verified_installer(*file, entry); !started) {
    return R::failure(started.error());
  }
  if (shell != nullptr) exit_after_installer(shell);
  return Json{{"said", "Installing launcher " + entry.version + ": this window closes and the new one opens."},
              {"version", entry.version}};
}

}  // namespace tarn
