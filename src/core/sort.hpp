// The named orders of the lists the launcher sorts. Each is a less-than
// predicate for a stable sort: elements an order counts as equal keep the
// order in which the caller gathered them. Text compares by its bytes
// (code-point order), never by locale collation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn {

// A file a shared map offers: its name and size in bytes.
struct FilePair {
  std::string name;
  uint64_t size = 0;
  bool operator==(const FilePair&) const = default;
};

// One replay or saved-game row: its modified time (milliseconds since 1970)
// and the entry the page receives, with the file it was read from (for work
// left until the rows are sorted and cut).
struct ReplayRow {
  uint64_t modified = 0;
  Json entry;
  std::filesystem::path file = {};
};

// Byte order: unsigned bytes, the first difference decides, a prefix comes first.
bool byte_less(std::string_view a, std::string_view b);

// Engine entries: "default" true first, then "name" (a string, else "") in byte order.
bool engines_default_first(const Json& a, const Json& b);
// Launch slots by "spot" as an unsigned integer; anything else counts as 0.
bool slots_by_spot(const Json& a, const Json& b);
// Paths component by component, names in byte order.
bool by_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Sub-folders whose whole path, ASCII letters lowered, holds "durn" first.
bool installs_durn_first(const std::filesystem::path& a, const std::filesystem::path& b);
// "ARMY_N" names by N (an unsigned 32-bit decimal; anything else counts as 0).
bool armies_by_number(std::string_view a, std::string_view b);
// Dated records by modified time, newest first.
bool newest_first(uint64_t a_modified, uint64_t b_modified);
bool newest_first(const ReplayRow& a, const ReplayRow& b);
// Shared-map files by name in byte order, then by size.
bool by_name_then_size(const FilePair& a, const FilePair& b);
// Round-trip samples ascending (a sample that is not a number goes last).
bool samples_ascending(double a, double b);
// Texts in byte order.
bool by_text(std::string_view a, std::string_view b);

// A file's last-write time as whole milliseconds since 1970-01-01 UTC (rounded
// down); a time before 1970 gives 0.
uint64_t modified_millis(std::filesystem::file_time_type time);

// The stable sorts the callers name.
void sort_replay_entries(std::vector<ReplayRow>& rows);
void sort_map_files(std::vector<FilePair>& files);
void sort_test_samples(std::vector<double>& samples);
void sort_ping_samples(std::vector<double>& samples);
// The median of sorted samples: the element at index count/2 (0 when empty).
double median_of_sorted(const std::vector<double>& samples);

}  // namespace tarn
