// Replacing a whole file so that a reader (or a crash) never sees half of it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarn::platform {

// Writes BYTES to a new temporary file beside FILE, created with MODE (before
// any byte is written), and renames it over FILE. A FILE already there keeps
// its own mode (narrowed to the owner's bits when MODE is private), its
// extended attributes as attribute_fate says (a private MODE drops every
// access list), and its owner and group as far as this process may give
// them (root may; anyone may keep a group they belong to); one the player
// can't write (its write bits all off, refused by the system's access check,
// or marked append-only or immutable) is refused with that error and nothing
// is written, and so is one whose attributes can't be carried over
// (FileRefusal). When FILE is a link, the link
// stays and the file it names (linked_file) is the one replaced, in its own
// folder; one not there yet is made where the link points. That folder is
// opened once: every step after it works in the folder opened, whatever
// becomes of its path meanwhile. With SYNC the file, and then its
// folder, are flushed to disk, so the new content survives a power cut;
// without it a reader or a crash of this process still never sees half a
// file. On failure the temporary file is removed, FILE is left as it was, and
// the error is returned; an empty error_code means success.
std::error_code replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                        std::filesystem::perms mode, bool sync = true);

// The file a write of FILE lands on: FILE, or when FILE is a link, the end
// of its chain of links (at most 40, as the system follows), which need not
// be there yet; FILE itself when the chain can't be followed. A link whose
// maker (neither root nor this process's user) doesn't own the file it ends
// at, or the folder it would be made in, is refused by the write, as one the
// player can't write.
std::filesystem::path linked_file(const std::filesystem::path& file);

// What the replacement of a file does with one of the old file's extended
// attributes, by its name: an access list of any kind (the file system's
// own system.* attributes, and those the system's list, xattr.conf, names as
// permissions) follows the file's privacy; one bound to the old content or
// given by the system (security.*: a file capability, an IMA or EVM
// signature, a security label) or that the system's list says to skip is
// left behind; any other (user.* among them) is carried.
enum class AttributeFate { carried, follows_privacy, left_behind };
AttributeFate attribute_fate(std::string_view name);

// Why a file can't be replaced, beyond the player's rights: its marks, which
// hold for root too, or attributes its replacement couldn't be given. The
// message says it of the file, to follow its path and a colon.
enum class FileRefusal { append_only = 1, immutable, attributes_not_kept };
const std::error_category& file_refusal_category();
inline std::error_code make_error_code(FileRefusal why) { return {static_cast<int>(why), file_refusal_category()}; }

// Why the player can't write the regular file FILE (or the file it links
// to), as its mode and the system's access check say (its write bits all
// off is read-only even to root), as its marks say (FileRefusal), or a link
// its maker may not lead the write through; empty when they may, or when
// there is no such file.
std::error_code write_refusal(const std::filesystem::path& file);

}  // namespace tarn::platform

template <>
struct std::is_error_code_enum<tarn::platform::FileRefusal> : std::true_type {};
