// Zip archives. Reading (listing, unpacking, reading members) is done
// in-process by the platform's zip reader, which reads zips and nothing else
// (a tar or any other archive named ".zip" is unreadable). Writing our own
// zip of a folder for sharing is left to the system's archive tool.
//
// Whatever is read is outside input: a listing's names are checked before
// they are used as paths, and an unpack keeps to its limits on the bytes it
// really writes, whatever the archive says of its sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/state.hpp"
#include "core/result.hpp"
#include "platform/zip_reader.hpp"

namespace tarn {

inline constexpr std::string_view kZipUnreadable = "That zip can't be read.";
inline constexpr std::string_view kUnsafeZipPath = "That zip holds a path that leaves its folder: not unpacked.";
inline constexpr std::string_view kZipHoldsLink = "That zip holds a link or a special file: not unpacked.";
inline constexpr std::string_view kZipTooManyEntries = "That zip holds too many files: not unpacked.";
inline constexpr std::string_view kZipTooLarge = "That zip unpacks to too much data: not unpacked.";
// The start of every failure of the unpacking itself.
inline constexpr std::string_view kZipNotUnpacked = "The zip couldn't be unpacked: ";
// What follows an entry's name after kZipNotUnpacked when its data isn't
// what the zip states of it (a check that fails, data cut short, data its
// decoder can't go on with), whatever its method.
inline constexpr std::string_view kZipEntryDamaged = " is damaged";
// A listing or an unpack ended by its stop flag.
inline constexpr std::string_view kZipStopped = "The zip couldn't be unpacked: its job was stopped";

// What an archive may hold: its entries, and the bytes an unpack writes,
// altogether and in one file.
struct ZipLimits {
  size_t max_entries = 100'000;
  uint64_t max_bytes = uint64_t{8} << 30;       // 8 GiB
  uint64_t max_file_bytes = uint64_t{8} << 30;  // 8 GiB
};

// The most bytes of names one listing holds, whatever the entry count.
inline constexpr uint64_t kZipListingNameBytes = uint64_t{64} << 20;

// The name an entry goes by, in a listing and on disk alike: the stored name
// read as UTF-8 (invalid bytes replaced by U+FFFD), white space around it
// removed, every "\" taken as "/".
std::string zip_entry_name(std::string_view stored);

// The folders and file an entry NAME (by zip_entry_name) makes below the
// folder it is unpacked into, as the unpack makes them (empty and "." pieces
// dropped); absent when the name is absolute or has a ".." piece.
std::optional<std::vector<std::string_view>> zip_entry_pieces(std::string_view name);

struct ZipListedEntry {
  std::string name;  // by zip_entry_name; never empty
  platform::ZipEntryKind kind = platform::ZipEntryKind::other;
  std::optional<uint64_t> stated_size;  // a claim of the archive, not a bound
};

// The entries of ZIP in archive order (those whose name is empty left out),
// read until the end or past MAX_ENTRIES entries. Failures: "That zip can't
// be read." (it can't be opened, or an entry of it can't be listed; the
// reader's text for why goes into UNREADABLE_REASON when given: the
// system's error text, "Unrecognized archive format", "an entry is
// encrypted", …), "That zip holds too many files: not unpacked." (more than
// MAX_ENTRIES entries, or more than kZipListingNameBytes of names), or
// kZipStopped when STOP is raised.
Result<std::vector<ZipListedEntry>> list_zip_entries(const std::filesystem::path& zip, size_t max_entries,
                                                     const StopFlag& stop = nullptr,
                                                     std::string* unreadable_reason = nullptr);

// "That zip can't be read." with REASON, the reader's words for why, after a
// colon ("That zip can't be read: an entry is encrypted."; a capital that
// begins a word of the library's is made small); the bare sentence when
// REASON is empty.
std::string zip_unreadable_text(std::string_view reason);

// The entry names of ZIP in archive order: list_zip_entries' names. (The
// name says where the listing came from once, the system's tool; it is read
// in-process now.)
Result<std::vector<std::string>> list_zip_with_tar(const std::filesystem::path& zip,
                                                   size_t max_entries = ZipLimits{}.max_entries);

// The refusal an unpack of ENTRIES (one zip's listing) into an empty folder
// would meet from the folders their names make, counted as unzip_with_tar
// counts them (each folder once, as an entry and as 4096 bytes), with each
// file's stated size standing for the bytes it writes: "That zip holds too
// many files: not unpacked." or "That zip unpacks to too much data: not
// unpacked.". A first refusal on the listing, so that such a zip makes no
// folder at all; the unpack still counts what it makes. Entries whose path
// leaves their folder are passed over (refused for that on their own).
Status check_zip_folders(const std::vector<ZipListedEntry>& entries, const ZipLimits& limits);

// Unpacks ZIP into DESTINATION (created with its parents), reading it
// in-process (the name is the tool's of old). Every entry is refused before
// anything of it is written when it is not a file or a folder
// ("That zip holds a link or a special file: not unpacked.") or when its name
// is absolute or has a ".." piece ("That zip holds a path that leaves its
// folder: not unpacked."); more than LIMITS' entries is refused as it counts
// them, and so is an entry whose path would make more folders than the
// entries left (every folder made counts as an entry, a folder entry's own
// being that entry) or more than the bytes left (each takes 4096), before
// any of them is made. The bytes written are counted as they are written: a file whose data
// runs past its stated size is refused there ("The zip couldn't be unpacked:
// {name} holds more than the {n} bytes it states"), one whose data isn't what
// the zip states of it otherwise ("The zip couldn't be unpacked: {name} is
// damaged"), one whose decoder would ask for more memory than the launcher
// allows it, before anything is set up for it ("The zip couldn't be
// unpacked: {name} needs {size} of memory to unpack, more than the launcher
// allows"), one in a method the launcher doesn't unpack likewise ("The zip
// couldn't be unpacked: {name} is compressed with {method}, which the
// launcher doesn't unpack", the method XZ, Deflate64, …), and one more byte than
// LIMITS allow, in one file or altogether, is refused before it is written
// ("That zip unpacks to too much data: not unpacked."); a stated size already
// past them is refused before the file is begun. STOP is looked at before
// every block; a raised flag ends it with kZipStopped. Files are made new below DESTINATION, never written
// through a link; one already there is replaced. A name the system refuses
// as too long, a piece of it or the path it would have below DESTINATION,
// is told by the entry's name, cut short: "The zip couldn't be unpacked:
// {name} is a name too long for this computer's files". Other failures:
// "{destination}: {system's error text}", "{path}: {system's error text}",
// "The zip couldn't be unpacked: {the reader's text}". What was written
// before a failure stays: the caller removes its staging.
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& destination,
                      const ZipLimits& limits = {}, const StopFlag& stop = nullptr);

// What one read of members may take over the whole archive, whatever its
// members state: the bytes it keeps, and the bytes it has the library inflate
// (those of members left out too). The members read are small files (a
// pack's mod_info.lua files, a few kilobytes each): a pack of thousands of
// mods keeps a few megabytes, far below these, while a few hundred bytes of
// bzip2 inflate to megabytes each. The inflated total also bounds the time:
// a fraction of a second, while the window waits for the mods list.
inline constexpr uint64_t kZipMembersKeptBytes = uint64_t{16} << 20;
inline constexpr uint64_t kZipMembersInflatedBytes = uint64_t{32} << 20;
// And the members it reads at all: each sets up a decoder of its own (an
// LZMA one takes the dictionary its member asks for), however few bytes it
// gives. Ten thousand mods are far more than any pack holds.
inline constexpr size_t kZipMembersRead = 10'000;

// The total that ended a read of members before the archive's end.
enum class ZipMembersCut {
  none,            // read to the end
  members,         // kZipMembersRead members read
  kept_bytes,      // the next member's stated size past kZipMembersKeptBytes
  inflated_bytes,  // the library inflated kZipMembersInflatedBytes
  entries,         // the directory holds more than max_entries records
};

// What a read of members took: the bytes the library inflated for it, the
// bytes of the members it kept, and the total it stopped at, if any; the
// wanted members it left out, each with why, by its name (in archive order:
// "{name} is damaged", "{name} is compressed with Deflate64, which the
// launcher doesn't unpack", "{name} needs 4 GiB of memory to unpack, more
// than the launcher allows", "{name} holds more than the {n} bytes it
// states", "{name} states {n} bytes, more than the {cap} it may hold"); and
// the reader's words for why the zip can't be read, when it can't.
struct ZipMembersCount {
  uint64_t inflated = 0;
  uint64_t kept = 0;
  ZipMembersCut cut = ZipMembersCut::none;
  std::vector<std::pair<std::string, std::string>> left_out;  // (name, why)
  std::string unreadable_reason;
};

// The contents of the members of ZIP whose name (by zip_entry_name) WANTED
// answers true for, by name, read in one pass with no file written; only the
// wanted members' data is kept. A member that is not a file is passed over;
// one that states or holds more than CAP bytes, whose data runs past its
// stated size or can't be read (damaged, in a method the launcher doesn't
// unpack, or asking its decoder for more memory than the launcher allows) is
// left out and said in COUNTED's left_out (read no further than that size:
// the others still count); of two members of one name the later counts. The read stops at the first of its
// totals it would pass: the wanted members' stated sizes past
// kZipMembersKeptBytes altogether, the library's inflating past
// kZipMembersInflatedBytes, more than kZipMembersRead members, or the
// directory's MAX_ENTRIES records (only the entries of those are read). The
// members read whole before it are kept, and COUNTED, when given, gets what
// the read took and where it stopped (a pack over its budget still gives the
// mods that fit, and the caller says the cut). Failure: "That zip can't be
// read." (the reader's words for why in COUNTED's unreadable_reason), or
// "That zip holds too many files: not unpacked." for a directory that can't
// be cut at MAX_ENTRIES.
Result<std::map<std::string, std::string>> read_zip_members(
    const std::filesystem::path& zip, const std::function<bool(std::string_view name)>& wanted, uint64_t cap,
    ZipMembersCount* counted = nullptr, size_t max_entries = ZipLimits{}.max_entries);

// Makes the zip archive ZIP (the format follows from its ".zip" suffix) of
// the folder FOLDER inside PARENT with the system's archive tool, everything
// in it stored under FOLDER's name, whatever the name ("-C", "@x" and
// "--version" are names too). A list file beside ZIP ("{zip}.names") holds
// the name while the tool runs. A raised STOP ends the tool. Failures:
// "tar.exe: {system's error text}" when the tool cannot be started;
// FAILED_PREFIX followed by the tool's error output, trimmed, or by the
// system's error text when the list cannot be written.
Status zip_folder_with_tar(const std::filesystem::path& zip, const std::filesystem::path& parent,
                           const std::string& folder, std::string_view failed_prefix,
                           const StopFlag& stop = nullptr);

}  // namespace tarn
