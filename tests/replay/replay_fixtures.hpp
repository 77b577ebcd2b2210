// A temporary project with engine manifests and their replay and save
// folders, files dated to the nanosecond, for the list and replay command tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace tarn::testing {

// An engine manifest with a replay and a saved-game folder inside the project.
inline Json replay_engine(std::string id, bool online = false) {
  Json engine = {{"manifest_version", 1},
                 {"id", id},
                 {"name", "Engine " + id},
                 {"replays", {{"dir", "{project}/replays-" + id}, {"ext", "VLDMReplay"}}},
                 {"saves", {{"dir", "{project}/saves-" + id}, {"ext", "VLDSave"}}}};
  if (online) engine["launch"] = {{"online", {{"args", Json::array()}}}};
  return engine;
}

class ReplayProject {
 public:
  ReplayProject() : project_(tmp_.make_project("project")) {}

  const std::filesystem::path& project() const { return project_; }
  const TempDir& tmp() const { return tmp_; }

  void add_engine(const std::string& file, const Json& manifest) const {
    tmp_.write(std::filesystem::path("project") / "launcher" / "engines" / file, manifest.dump());
  }

  // Writes FILE (relative to the project) and sets its last-write time to
  // SECONDS and NANOS since 1970 (negative: before it).
  std::filesystem::path write_dated(const std::filesystem::path& file, std::string_view bytes, int64_t seconds,
                                    long nanos = 0) const {
    std::filesystem::path full = tmp_.write(std::filesystem::path("project") / file, bytes);
    set_time(full, seconds, nanos);
    return full;
  }

  static void set_time(const std::filesystem::path& file, int64_t seconds, long nanos = 0) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanos;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

 private:
  TempDir tmp_;
  std::filesystem::path project_;
};

}  // namespace tarn::testing
