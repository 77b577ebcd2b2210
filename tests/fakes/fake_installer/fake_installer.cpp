// A stand-in for the launcher's installer in tests. It writes how it was
// started ({"program", "args", "pid"} and whose rights it has: "uid", "euid",
// "gid", "egid", "groups") as JSON beside itself, to its own path (its
// argv[0]) with ".args.json" appended, and ends. A test publishes this program as a
// launcher update and reads the record to see what the launcher ran.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  if (argc < 1) return 2;
  const std::string self = argv[0];
  nlohmann::json record = {
      {"program", self},
      {"args", std::vector<std::string>(argv + 1, argv + argc)},
      {"pid", static_cast<long>(getpid())},
      {"uid", getuid()},
      {"euid", geteuid()},
      {"gid", getgid()},
      {"egid", getegid()},
  };
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  if (getgroups(static_cast<int>(groups.size()), groups.data()) < 0) return 1;
  record["groups"] = groups;
  // Written under a temporary name and renamed, so a reader never sees half of it.
  const std::string path = self + ".args.json";
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out) return 1;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  return ec ? 1 : 0;
}
