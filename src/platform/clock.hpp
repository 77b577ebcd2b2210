// Wall clock and local time.
#pragma once

#include <chrono>
#include <filesystem>

namespace tarn::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

std::chrono::system_clock::time_point now();

// Now, in the units of file time stamps, read from the clock the file system
// stamps files with (on Linux the coarse wall clock): a file written after
// this call is never stamped earlier than what it gives.
std::filesystem::file_time_type file_stamp_now();

// The local time of a moment, in the system's time zone.
LocalTime local_time(std::chrono::system_clock::time_point moment);

}  // namespace tarn::platform
