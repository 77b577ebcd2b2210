// Small text and list helpers shared by the command bodies: encoders, the
// sentences of common failures, crash-log masking, and filters over the JSON
// lists of mods, maps, replays and archive listings. All are pure; every list
// operation keeps the order of what it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/sort.hpp"

namespace tarn {

// ---- ASCII text

// TEXT with "A" to "Z" lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// True when A and B hold the same bytes once "A" to "Z" are lowered in both.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
// True when the text after the last "." of NAME equals EXTENSION (without its
// dot), ASCII letters compared without case. A name without a "." or whose
// only "." leads it has no extension.
bool has_extension_ignoring_case(std::string_view name, std::string_view extension);
// TEXT with every copy of each of SECRETS (ASCII letters compared without
// case, so an upper-case echo of a hex ticket is caught too) shown as "(hidden)".
std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets);
// True when TEXT is MIN to MAX bytes long and every byte is "0" to "9".
bool ascii_digits(std::string_view text, size_t min, size_t max);
// TEXT as an unsigned 64-bit decimal: one or more of "0" to "9" and nothing
// else (no sign, no blank); none on overflow.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);
// A size in the program's one wording, used by every message that names a
// cap: "16 MiB", "1 GiB", "4 KiB" for whole units, else "300 bytes".
std::string size_text(uint64_t bytes);
// PATTERN with each "{}" replaced by the next of VALUES, left to right; once
// the values run out, a further "{}" stays as it stands.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// ---- Encoders

// Percent-encoding for a query value or a path segment: ASCII letters, digits
// and "-._~" pass; every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);
// The map-share path rule: letters, digits and "()-._" pass ("~" is encoded).
std::string share_path_encode_loop(std::string_view text);
// TEXT with every C replaced by REPLACEMENT (one pass of the SOAP argument escape).
std::string soap_escape_chars(std::string_view text, char c, std::string_view replacement);
// At most N ASCII letters and digits of TEXT, in order; everything else dropped.
std::string alnum_only(std::string_view text, size_t n);
// The character itself when it is an ASCII letter or digit, a blank, ",", "-"
// or "_"; "_" for every other character.
char32_t safe_file_name_char(char32_t c);
// NAME with safe_file_name_char applied to each character, cut to MAX_CHARS
// characters (not bytes). Nothing is trimmed.
std::string safe_file_name(std::string_view name, size_t max_chars = 60);
// Two lower-case hex digits per byte, of the first COUNT bytes when given.
std::string hex_lower(std::string_view bytes, std::optional<size_t> count = std::nullopt);

// A path as text: its bytes decoded as UTF-8, invalid sequences as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// ---- The sentences of failures

// The most of an argument a message quotes, in bytes.
inline constexpr size_t kQuotedArgumentMax = 300;
// TEXT as a message quotes it: whole up to MAX_BYTES bytes, else cut before
// that (never inside a UTF-8 character) with "…" after it, so a huge
// argument is not echoed back whole.
std::string quoted_excerpt(std::string_view text, size_t max_bytes = kQuotedArgumentMax);

// The system's error text: the system's message for the code, trailing white
// space removed, then " (os error N)". An error of another category than the
// operating system's gives its own message alone.
std::string os_error_text(const std::error_code& error);
// The same as os_error_text (the name the callers use for a file or process error).
std::string io_error_text(const std::error_code& error);
// "It couldn't be moved (is the game running?): {}"
std::string move_error_text(const std::error_code& error);
// "tar.exe: {}" with an error code, or with a system's error text already formed
// (a process start failure of the platform layer comes as text).
std::string tar_error_text(const std::error_code& error);
std::string tar_error_text(std::string_view system_text);
// "{}: {}" with the path as given and the system's error text.
std::string prefixed_error_text(const std::filesystem::path& path, const std::error_code& error);
std::string prefixed_error_text(std::string_view prefix, std::string_view system_text);
// "The installer could not be started: {}"
std::string installer_error_text(const std::error_code& error);
std::string installer_error_text(std::string_view system_text);
// "{}x{}": elements 0 and 1, each an unsigned integer divided by 51 (else 0).
// A missing element counts as 0.
std::string map_size_km_text(const Json& size);

// ---- Masking

// TEXT with every occurrence of WHAT (bytes, case-sensitive, left to right,
// not overlapping) replaced by "%USERPROFILE%". An empty WHAT changes nothing.
std::string mask_log_text(std::string_view text, std::string_view what);

// ---- Filters, finders and builders over lists

// LIST without the texts equal to UID.
std::vector<std::string> mod_switch_retain(std::vector<std::string> list, std::string_view uid);
// LIST without the JSON strings equal to UID; values of other types stay.
std::vector<Json> removed_mod_filter(std::span<const Json> list, std::string_view uid);
// The map entries whose "players" is an unsigned integer of at least 2.
std::vector<Json> keep_multiplayer_maps(std::span<const Json> entries);
// The first entry whose "uid" (a string, else "") equals UID; null when none.
const Json* mod_uid_matches(std::span<const Json> entries, std::string_view uid);
// The uids of the enabled UI mods that fit into one comma-separated argument
// (not empty, no "," and no blank).
std::vector<std::string> ui_mod_uids(std::span<const Json> entries);
// The enabled entries that are not UI mods, whole.
std::vector<Json> enabled_sim_mods(std::span<const Json> entries);
// The entries of the first N rows, as one JSON array.
Json collect_replay_rows(std::span<const ReplayRow> rows, size_t n);
// The text of each path (see path_text).
std::vector<std::string> log_record_paths(std::span<const std::filesystem::path> paths);

// Start positions of a map's armies by army name (x, z).
using ArmyPositions = std::map<std::string, std::pair<double, double>, std::less<>>;
// One {"army", "x", "z"} object per name; "x" and "z" only when the table has
// the name, each rounded to one decimal with ties to even (null when not finite).
Json collect_army_positions(std::span<const std::string> names, const ArmyPositions& table);
// One "SIZE NAME\n" line per file, in order.
std::string file_list_text_loop(std::span<const FilePair> files);
// The lines of an archive listing, trimmed, "\" turned into "/", that pass TEST
// (empty lines reach the test too), in listing order.
std::vector<std::string> collect_mod_folders(std::string_view listing,
                                             const std::function<bool(std::string_view)>& test);

}  // namespace tarn
