// Zip archives through the system's archive tool, run quietly as a child
// program (argument list, null standard input, outputs collected). The tool
// refuses entries that climb out with ".." or start at the root; it is never
// given the option that would allow them. A listing's names are outside input:
// check each with the safe relative-path test before using it as a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarn {

inline constexpr std::string_view kZipUnreadable = "That zip can't be read.";

// Unpacks ZIP into DESTINATION (created with its parents). Failures:
// "{destination}: {system's error text}", "tar.exe: {system's error text}",
// "The zip couldn't be unpacked: {the tool's error output, trimmed}".
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& destination);

// The entry names of ZIP in the tool's order. Failures: "tar.exe: {...}",
// "That zip can't be read.".
Result<std::vector<std::string>> list_zip_with_tar(const std::filesystem::path& zip);

// An archive entry name as the archive tool's member pattern that matches
// that name only: "*", "?", "[" and "\" are escaped.
std::string exact_member_pattern(std::string_view name);

// The contents of the members NAMES of ZIP (entry names as listed), by name,
// unpacked in one run of the tool into a private temporary folder that is
// removed afterwards. A member that is missing, is not a regular file (a
// link included) or is larger than CAP bytes is left out. Failure:
// "tar.exe: {...}", or "That zip can't be read." when no folder can be made.
Result<std::map<std::string, std::string>> read_zip_members(const std::filesystem::path& zip,
                                                          const std::vector<std::string>& names, uint64_t cap);

// The entry names of a listing: lines trimmed, empty ones dropped, "\" turned into "/".
std::vector<std::string> collect_zip_entries(std::string_view listing);

// Makes the zip archive ZIP (the format follows from its ".zip" suffix) of
// the folder FOLDER inside PARENT, everything in it stored under FOLDER's
// name, whatever the name ("-C", "@x" and "--version" are names too). A list
// file beside ZIP ("{zip}.names") holds the name while the tool runs.
// Failures: "tar.exe: {system's error text}" when the tool cannot be
// started; FAILED_PREFIX followed by the tool's error output, trimmed, or by
// the system's error text when the list cannot be written.
Status zip_folder_with_tar(const std::filesystem::path& zip, const std::filesystem::path& parent,
                           const std::string& folder, std::string_view failed_prefix);

// The same two operations with another program in place of the system's tool.
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& destination,
                      const std::string& program);
Result<std::vector<std::string>> list_zip_with_tar(const std::filesystem::path& zip, const std::string& program);

}  // namespace tarn
