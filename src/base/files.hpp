// File and folder helpers shared by the subsystems: hashing, the local-time
// stamp, the inside-a-folder test, folder walks and tree copies, and whole
// file writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "platform/clock.hpp"

namespace tarn::platform {
class SealedProgram;
}  // namespace tarn::platform

namespace tarn {

// SHA-256 of a file's contents as 64 lower-case hex digits, read 1 MiB at a
// time; absent when the file cannot be opened, is not a regular file (a folder,
// a FIFO, a device) or a read fails.
std::optional<std::string> file_sha256(const std::filesystem::path& file);
// The same of bytes in memory (what was read is what is hashed).
std::optional<std::string> bytes_sha256(std::string_view bytes);
// The same of a sealed program's bytes; absent when a read fails.
std::optional<std::string> program_sha256(const platform::SealedProgram& program);

// The current local time as "YYYYMMDD-HHMMSS".
std::string local_time_stamp();
std::string format_time_stamp(const platform::LocalTime& time);

// True when PATH lies strictly inside FOLDER, by text alone (see
// platform::is_inside_folder_text); ".." components make it false.
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Every file of ROOT's tree whose extension is "vlmap" (ASCII case ignored), a
// folder's own files before those of its sub-folders. Unreadable folders are
// skipped; symbolic links are never followed (a link cycle cannot hang it).
std::vector<std::filesystem::path> collect_map_files(const std::filesystem::path& root);

// Copies SOURCE's tree into DESTINATION (created with its parents; files of
// the same name replaced). Symbolic links in the tree are skipped, and a
// destination inside the source is refused. The first failure ends the copy
// with "{path}: {system's error text}"; what was copied stays.
Status copy_folder_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// The folders directly inside FOLDER (links to folders count), in listing
// order; empty when it cannot be listed.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

// True when anything stands at PATH (a file, a folder, a link, a broken link
// included); false as well when that cannot be told.
bool anything_at(const std::filesystem::path& path);

// True when PATH is a regular file or a link to one; false as well when that
// cannot be told.
bool regular_file_at(const std::filesystem::path& path);

// Deletes FOLDER's whole tree (or a file there), never through a link, at
// any depth; failures are ignored. Where root works for itself, a tree
// someone else could have changed (check_roots_own_tree) is left whole.
void remove_tree_quietly(const std::filesystem::path& folder);
// The same, with the refusal of such a tree, or "Could not remove {FOLDER}:
// {the first failure's system error}" (success when FOLDER is gone or never
// was); what couldn't be removed stays.
Status remove_tree(const std::filesystem::path& folder);

// Makes FOLDER with its missing ancestors; a folder already there (or a link
// to one) is fine. Every folder made has mode 0755, whatever the umask or a
// default access list it inherits says: no one but its owner may write it,
// so no one else can lead what the launcher later does in it elsewhere.
// Failure, in the launcher's words: for a refusal of the player's rights
// "{F}: you can't write to it" (F by rights_refusal_text); where something
// else stands on the way (put there, or swapped in while the folders were
// made) "{P} is in the way: it isn't a folder" (or ": it is a link that
// doesn't lead to a folder"), P the first such path; else the system's
// error text.
Status create_folders(const std::filesystem::path& folder);
// create_folders, its failure "Could not make {folder}: {why}".
Status make_folders(const std::filesystem::path& folder);
// Makes the one folder FOLDER (its parent is there) with mode 0755, as
// create_folders does; anything already at FOLDER is std::errc::file_exists.
std::error_code create_folder(const std::filesystem::path& folder);

// "{REFUSED}: you can't write to it": a change the player's rights refuse,
// in the launcher's words rather than the system's.
std::string cant_write_text(const std::filesystem::path& refused);

// For ERROR met making, renaming or removing entries in FOLDERS (one step
// changes each): when it is a refusal of the player's rights,
// cant_write_text of the first of them the player can't change (a folder not
// there yet stands for its nearest ancestor that is), or of the first when
// the system names none; otherwise absent.
std::optional<std::string> rights_refusal_text(const std::error_code& error,
                                               std::initializer_list<std::filesystem::path> folders);

// The text of ERROR met making FOLDER or an entry in it: rights_refusal_text,
// else "{folder}: {system's error text}".
std::string folder_error_text(const std::filesystem::path& folder, const std::error_code& error);

// Deletes FILE (a failure to delete is ignored) and gives MESSAGE back.
std::string remove_file_pass_error(const std::filesystem::path& file, std::string message);

// How far a whole-file write goes to keep its content through a power cut.
enum class Durability {
  durable,  // flushed to disk before it replaces the old file: settings, the account, sessions
  cache,    // not flushed: a file the launcher can make again (map previews, the map catalog)
};

inline constexpr std::filesystem::perms kPlainFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;

// Replaces FILE's whole content atomically (temporary file beside it, then a
// rename), created with MODE; either way no reader ever sees half a file.
// A file already there keeps its mode, and its owner where the launcher may
// give it; one the player can't write is refused. A link stays, and the file
// it names is written (made when missing, where the link points). Failure:
// the system's error text; for a write refused for its permissions "{FILE or
// its folder}: you can't write to it" (the file the link names, for a link);
// for a link into a missing folder "{FILE}: it links to {file}, whose folder
// isn't there". FILE is then left as it was. A read-change-write of a shared
// file holds lock_file around it.
Status write_file_whole(const std::filesystem::path& file, std::string_view bytes,
                        std::filesystem::perms mode = kPlainFileMode, Durability durability = Durability::durable);
Status write_file_whole(const std::filesystem::path& file, std::string_view bytes, Durability durability);

// The process-wide lock of one file (by its absolute, normalised path), held
// around a read-change-write so two writers in this process never lose an update.
std::unique_lock<std::mutex> lock_file(const std::filesystem::path& file);

// The most a whole-file read takes in, by the kind of file. Every file the
// launcher does not own outright is read with one of them, so a link to a
// device or a runaway file cannot grow memory without end.
namespace read_cap {
inline constexpr uint64_t kConfig = uint64_t{4} << 20;    // configuration files, manifests, VERSION.json,
                                                          // mod_info.lua, Steam's library files
inline constexpr uint64_t kScript = uint64_t{16} << 20;   // map scripts
inline constexpr uint64_t kCache = uint64_t{256} << 20;   // the launcher's caches (map catalog, served files)
inline constexpr uint64_t kProgram = uint64_t{1} << 30;   // a program read for its version
inline constexpr uint64_t kReplay = uint64_t{1} << 30;    // a replay, which grows with the battle's length
inline constexpr uint64_t kShared = uint64_t{1} << 30;    // a zip the launcher made of a folder it shares
}  // namespace read_cap

// Reads FILE whole without ever blocking on a special file: it must be a
// regular file (links followed) of at most CAP bytes. Failure: "{reason}",
// one of the system's error text, "it is not a regular file" or "it is larger
// than {CAP}". Nothing at the path (a broken link included) reads as nullopt.
Result<std::optional<std::string>> read_file_present(const std::filesystem::path& file, uint64_t cap);
// The same, where a missing file is a failure like any other.
Result<std::string> read_file_bounded(const std::filesystem::path& file, uint64_t cap);
// At most LIMIT bytes from the end of the regular file FILE, under the same
// rules (a longer file gives its end, never a failure).
Result<std::string> read_file_end(const std::filesystem::path& file, uint64_t limit);
// The same for at most LIMIT bytes from the start.
Result<std::string> read_file_start(const std::filesystem::path& file, uint64_t limit);

// Reads a whole file (as read_file_bounded); absent when it cannot be read.
std::optional<std::string> read_file_whole(const std::filesystem::path& file, uint64_t cap);
// The same for a text file: absent as well when its bytes are not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& file, uint64_t cap);

}  // namespace tarn
