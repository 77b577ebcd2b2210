#include "platform/clock.hpp"

#include <ctime>

namespace tarn::platform {

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

std::filesystem::file_time_type file_stamp_now() {
  // ext4 and tmpfs stamp writes from the coarse clock, which can lag the precise one by a tick.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  std::chrono::sys_time<std::chrono::nanoseconds> moment{std::chrono::seconds(ts.tv_sec) +
                                                         std::chrono::nanoseconds(ts.tv_nsec)};
  return std::chrono::file_clock::from_sys(moment);
}

LocalTime local_time(std::chrono::system_clock::time_point moment) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace tarn::platform
