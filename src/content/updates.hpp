// Checking for and installing the published updates of the game build and of
// the launcher itself: the server's update list, the download into the
// project's launcher/downloads folder with its progress text in the online
// state, the final check against the signed digest and size, and the hand-over
// (the game-build swap, or the launcher's installer).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"
#include "base/config.hpp"
#include "base/state.hpp"
#include "content/game_build_swap.hpp"
#include "content/update_entry.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/installer.hpp"
#include "server/api.hpp"

namespace tarn {

inline constexpr std::string_view kUpdateDevCopy =
    "This is the development copy: its builds change with tools/release.ps1, not from the server.";
inline constexpr std::string_view kNoSuchUpdate = "No such update.";
inline constexpr std::string_view kNoUpdateNow = "The server has no update of that kind now.";
inline constexpr std::string_view kUpdateMismatch =
    "The download doesn't match what was published: it was deleted, and nothing was installed.";
inline constexpr std::string_view kUpdateOutside = "The download landed outside this copy's folder.";

// The launcher's installer is started with these, in this order.
inline constexpr std::string_view kInstallerArgs[] = {"/P", "/R"};
// How long the launcher stays after starting its installer.
inline constexpr std::chrono::milliseconds kExitAfterInstaller{1500};

// The server's update list.
Result<Json> fetch_updates(const ApiAgent& agent);

// The project's launcher/downloads folder.
std::filesystem::path update_download_folder(const std::filesystem::path& project);

// "A of B MB": bytes so far and the published size, each in whole MiB,
// rounded to the nearest with halves going to the even neighbour.
std::string update_progress_text(uint64_t received, uint64_t total);

// The entry's file in the download folder, downloaded from AGENT's server
// unless an identical file is there already, and checked against the signed digest and size (a file
// that differs is deleted). The progress text is emptied on every way out.
Result<std::filesystem::path> download_published_file(const std::filesystem::path& project, const ApiAgent& agent,
                                                      const Online& online, const UpdateEntry& entry);

// Starts the downloaded installer FILE with "/P" and "/R": its bytes are
// read once into a sealed copy, that copy is checked to be exactly ENTRY's,
// and that copy is what START starts (named FILE to itself). The downloads
// folder is open to other programs, so nothing checked there by name could
// be trusted to be what starts. A file that differs is deleted. Failures:
// the mismatch sentence, or "The installer could not be started: {reason}".
using InstallerStarter = std::function<std::optional<std::string>(
    const platform::SealedProgram&, const std::filesystem::path&, const std::vector<std::string>&)>;
Status start_verified_installer(const std::filesystem::path& file, const UpdateEntry& entry,
                                const InstallerStarter& start = platform::start_installer);

// The answer object of update_check (without "ok").
Result<Json> check_for_updates(const std::filesystem::path& project);

// What update_install does after the project folder is known; SHELL ends the
// application after a launcher update (nothing ends it when SHELL is null).
Result<Json> install_update(const std::filesystem::path& project, const Online& online, std::string_view kind,
                            ShellHandle* shell, const SwapTools& tools = {});

}  // namespace tarn
