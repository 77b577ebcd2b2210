// Putting a published game build in place of releases/play: unpack the
// verified archive into releases/play.new, make sure it is a whole build of
// exactly the published version, carry the shader compiler library over,
// then swap folders by renaming so the build in use becomes
// releases/play-previous. At every moment one whole build stays on disk, and
// a failed swap puts back what was in use (and nothing older).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/archive.hpp"
#include "content/download.hpp"  // kContentZipLimits
#include "content/update_entry.hpp"
#include "core/result.hpp"
#include "game/game_build.hpp"  // build_of_folder: how the swap reads a build

namespace tarn {

// Folder names inside the project's "releases" folder.
inline constexpr std::string_view kPlayFolder = "play";
inline constexpr std::string_view kPlayNewFolder = "play.new";
inline constexpr std::string_view kPlayPreviousFolder = "play-previous";
// Where the previous build waits while a swap runs, so a failed swap can give it back.
inline constexpr std::string_view kPlayPreviousOldFolder = "play-previous.old";

inline constexpr std::string_view kNotWholeBuild = "The update isn't a whole game build: nothing was changed.";

// Renames a whole folder; the swap changes which build is in use only through it.
using FolderRename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);

struct SwapTools {
  // What the update may unpack to (the limits of every content archive).
  ZipLimits unpack_limits = kContentZipLimits;
  FolderRename rename = rename_folder;
  // When raised, the unpacking under way ends at once.
  StopFlag stop;
};

// Installs the verified ARCHIVE as the game build of ENTRY's version.
// Answers "The game is now {version}." or the sentence of what went wrong.
Result<std::string> install_game_build(const std::filesystem::path& project, const std::filesystem::path& archive,
                                       const UpdateEntry& entry, const SwapTools& tools = {});

}  // namespace tarn
