#include "content/game_build_swap.hpp"

#include "game/game_build.hpp"

#include "base/files.hpp"
#include "base/root_work.hpp"
#include "content/download.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tarn {
namespace fs = std::filesystem;

namespace {

bool is_whole_build(const fs::path& folder, std::string_view version) {
  if (!regular_file_at(folder / "build-ui" / "brenn64ui.exe") || !regular_file_at(folder / "init_play.lua")) return false;
  auto build = build_of_folder(folder);
  return build && *build == version;
}

}  // namespace

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Result<std::string> install_game_build(const fs::path& project, const fs::path& archive, const UpdateEntry& entry,
                                       const SwapTools& tools) {
  using R = Result<std::string>;
  const fs::path releases = project / "releases";
  const fs::path play = releases / kPlayFolder;
  const fs::path fresh = releases / kPlayNewFolder;
  const fs::path previous = releases / kPlayPreviousFolder;
  const fs::path previous_old = releases / kPlayPreviousOldFolder;

  // A leftover from an earlier attempt never passes for the new build.
  remove_tree_quietly(fresh);
  if (Status made = make_folders(fresh); !made) return R::failure(made.error());

  if (Status unpacked = unpack_archive(archive, fresh, tools.unpack_limits, tools.stop); !unpacked) {
    remove_tree_quietly(fresh);
    return R::failure("The update could not be unpacked: " + unpacked.error());
  }

  if (!is_whole_build(fresh, entry.version)) {
    remove_tree_quietly(fresh);
    return R::failure(std::string(kNotWholeBuild));
  }

  // The shader compiler library is not shipped with builds: keep the one in use.
  const fs::path dxc = fs::path("build-ui") / "dxcompiler.dll";
  if (regular_file_at(play / dxc)) {
    // Root working for itself takes a program's library only from root.
    if (Status checked = check_roots_own_path(play / dxc); !checked) {
      remove_tree_quietly(fresh);
      return R::failure(checked.error());
    }
    std::error_code ignored;
    fs::copy_file(play / dxc, fresh / dxc, fs::copy_options::overwrite_existing, ignored);
  }

  // The older previous build is only set aside, never deleted, until the new
  // build is in place: a failure at any step can still give back both.
  bool moved_aside = false;
  bool kept_older = false;
  remove_tree_quietly(previous_old);  // what an interrupted swap left
  if (anything_at(play)) {
    if (anything_at(previous)) {
      kept_older = !tools.rename(previous, previous_old);
      if (!kept_older) remove_tree_quietly(previous);
    }
    if (std::error_code moved = tools.rename(play, previous)) {
      if (kept_older) (void)tools.rename(previous_old, previous);
      return R::failure("The game build in use could not be moved aside (is the game running?): " +
                        os_error_text(moved));
    }
    moved_aside = true;
  }

  if (std::error_code placed = tools.rename(fresh, play)) {
    // Only the build that was in use goes back into use; with none in use,
    // an older previous build stays where it is.
    if (moved_aside && !tools.rename(previous, play) && kept_older) (void)tools.rename(previous_old, previous);
    return R::failure("The new game build could not be put in place: " + os_error_text(placed));
  }
  if (kept_older) remove_tree_quietly(previous_old);
  return "The game is now " + entry.version + ".";
}

}  // namespace tarn
