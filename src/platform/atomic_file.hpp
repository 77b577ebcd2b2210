// Replacing a whole file so that a reader (or a crash) never sees half of it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarn::platform {

// Writes BYTES to a new temporary file beside FILE, created with MODE (before
// any byte is written), and renames it over FILE. A FILE already there keeps
// its own mode (narrowed to the owner's bits when MODE is private); one the
// player can't write (its write bits all off, or refused by the system's
// access check) is refused with that error and nothing is written. With SYNC the file, and
// then its folder, are flushed to disk, so the new content survives a power
// cut; without it a reader or a crash of this process still never sees half a
// file. On failure the temporary file is removed, FILE is left as it was, and
// the error is returned; an empty error_code means success.
std::error_code replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                        std::filesystem::perms mode, bool sync = true);

// Why the player can't write the regular file FILE, as its mode and the
// system's access check say (its write bits all off is read-only even to
// root); empty when they may, or when there is no such file.
std::error_code write_refusal(const std::filesystem::path& file);

}  // namespace tarn::platform
