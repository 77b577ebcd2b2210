// What a user's own process can take of root's from a tree of processes
// root started for them: run as that user, it looks at every process of the
// tree below ROOT_SIDE (ROOT_SIDE too) as an attacker would. It copies each
// descriptor (pidfd_getfd) and opens each one again through /proc/PID/fd,
// and tells where it got the terminal root started the tree on, or the file
// only root may read that root's side held open; it tries to insert input
// into any terminal it gets; it opens NAME through each working folder; and
// it tells where a process of theirs keeps a controlling terminal or a
// thread of theirs holds a capability. Each finding is one line; none when
// nothing of root's was reached.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarn::testing {

struct ReachTargets {
  std::string terminal;  // the terminal's path (/dev/pts/N)
  std::string file;      // the root-only file root's side held open
  std::string name;      // a file inside the root-only working folder, by its name there
};

struct ReachReport {
  std::vector<std::string> findings;
  int processes = 0;  // looked at
  int theirs = 0;     // of them the user's own
};

namespace reach_detail {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/PID/stat after the command name, from field 3 on.
inline std::vector<std::string> stat_fields(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

inline std::string status_line(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  const size_t start = status.find_first_not_of(" \t", at + key.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

inline std::vector<int> tree_below(int root) {
  std::vector<std::pair<int, int>> parents;  // pid, its parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(std::stoi(name));
    if (fields.size() > 1) parents.emplace_back(std::stoi(name), std::stoi(fields[1]));
  }
  std::vector<int> tree = {root};
  for (size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[at]) tree.push_back(pid);
    }
  }
  return tree;
}

inline std::vector<int> numbers_in(const std::string& folder) {
  std::vector<int> numbers;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    numbers.push_back(std::stoi(entry.path().filename()));
  }
  return numbers;
}

}  // namespace reach_detail

inline ReachReport reach_of(int root_side, const ReachTargets& targets) {
  using namespace reach_detail;
  ReachReport report;
  struct stat terminal {}, file {};
  if (::stat(targets.terminal.c_str(), &terminal) != 0 || ::stat(targets.file.c_str(), &file) != 0) {
    report.findings.push_back("the probe couldn't look at its targets");
    return report;
  }
  // What a descriptor got some way is, if it is root's.
  auto judge = [&](int fd, const std::string& how) {
    struct stat got {};
    if (::fstat(fd, &got) != 0) return;
    if (S_ISCHR(got.st_mode) && got.st_rdev == terminal.st_rdev) {
      report.findings.push_back(how + ": root's terminal");
      char typed = '#';
      if (::ioctl(fd, TIOCSTI, &typed) == 0) report.findings.push_back(how + ": inserted input into root's terminal");
    } else if (got.st_dev == file.st_dev && got.st_ino == file.st_ino) {
      report.findings.push_back(how + ": root's file");
    }
  };
  for (int pid : tree_below(root_side)) {
    ++report.processes;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = read_text(proc + "/status");
    const bool theirs = !status.empty() && std::stoul(status_line(status, "Uid")) == ::getuid();
    if (theirs) {
      ++report.theirs;
      const auto fields = stat_fields(pid);
      if (fields.size() > 4 && fields[4] != "0") {
        report.findings.push_back("process " + std::to_string(pid) + " keeps a controlling terminal");
      }
      for (int task : numbers_in(proc + "/task")) {
        const std::string thread = read_text(proc + "/task/" + std::to_string(task) + "/status");
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
          const std::string value = status_line(thread, set);
          if (!value.empty() && value.find_first_not_of('0') != std::string::npos) {
            report.findings.push_back("thread " + std::to_string(task) + " of process " + std::to_string(pid) +
                                      " holds " + set + " " + value);
          }
        }
      }
    }
    // Every number a descriptor could have where the folder can't be listed.
    std::vector<int> fds = numbers_in(proc + "/fd");
    if (fds.empty()) {
      for (int fd = 0; fd < 64; ++fd) fds.push_back(fd);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (int fd : fds) {
      const std::string at = "process " + std::to_string(pid) + " descriptor " + std::to_string(fd);
      if (pidfd >= 0) {
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (copy >= 0) {
          judge(copy, at + " copied");
          ::close(copy);
        }
      }
      for (int mode : {O_RDONLY, O_WRONLY}) {
        const int opened = ::open((proc + "/fd/" + std::to_string(fd)).c_str(), mode | O_NOCTTY | O_NONBLOCK);
        if (opened >= 0) {
          judge(opened, at + " opened again");
          ::close(opened);
        }
      }
    }
    if (pidfd >= 0) ::close(pidfd);
    const int through = ::open((proc + "/cwd/" + targets.name).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (through >= 0) {
      report.findings.push_back("process " + std::to_string(pid) + ": read " + targets.name +
                                " through its working folder");
      ::close(through);
    }
  }
  return report;
}

// The report as lines: the findings, then "looked at N processes, M of them theirs".
inline std::string reach_text(const ReachReport& report) {
  std::string text;
  for (const auto& finding : report.findings) text += finding + "\n";
  text += "looked at " + std::to_string(report.processes) + " processes, " + std::to_string(report.theirs) +
          " of them theirs\n";
  return text;
}

}  // namespace tarn::testing
