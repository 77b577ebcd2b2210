// Root runs the command runner from a terminal over a player's project,
// with a file only root may read on descriptor 3 and its working folder
// inside a folder only root may enter. A process of the player's then looks
// at every process of the runner's tree as an attacker would: it gets no
// descriptor of root's terminal or file, reads nothing through a working
// folder, finds no controlling terminal and no capability in any thread, and
// inserts nothing into what root's side reads; the answers and the words on
// standard error still reach root's terminal, and root's input still reaches
// the runner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/other_user.hpp"
#include "support/reach_probe.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::kNobody;
using testing::TempDir;

// Root's terminal: a pseudo-terminal whose other side the test reads and types into.
class RootsTerminal {
 public:
  RootsTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    // Held open by the test too, so the terminal stays up between programs;
    // no echo of what is typed, from the first key on.
    held_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (held_ < 0 || ::tcgetattr(held_, &modes) != 0) path_.clear();
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (held_ >= 0 && ::tcsetattr(held_, TCSANOW, &modes) != 0) path_.clear();
  }
  ~RootsTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (held_ >= 0) ::close(held_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  // Starts PROGRAM with ARGS as root's shell would on this terminal (its
  // controlling terminal), with FILE open on descriptor 3, in FOLDER.
  void start(const std::string& program, const std::vector<std::string>& args, const fs::path& file,
             const fs::path& folder, const std::vector<std::string>& extra_env) {
    std::vector<std::string> texts;
    for (char** entry = environ; *entry != nullptr; ++entry) texts.emplace_back(*entry);
    texts.insert(texts.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, argv;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setsid();
    const int terminal = ::open(path_.c_str(), O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(126);
    const int held = ::open(file.c_str(), O_RDONLY);
    if (held < 0 || ::dup2(held, 3) != 3 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // What the terminal shows, once it holds LINES lines (carriage returns
  // dropped), or what it holds at the deadline.
  std::string shown_after(size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(shown_.begin(), shown_.end(), '\n') < static_cast<long>(lines) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\r') shown_.push_back(buffer[i]);
      }
    }
    return shown_;
  }

  // The exit code of what was started, once it has ended.
  int exit_code() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int master_ = -1;
  int held_ = -1;
  std::string path_;
  pid_t pid_ = 0;
  std::string shown_;
};

// The processes of the tree below PID that are the player's.
std::vector<int> players_processes(int pid) {
  std::vector<int> found;
  for (int member : testing::reach_detail::tree_below(pid)) {
    const std::string status = testing::reach_detail::read_text("/proc/" + std::to_string(member) + "/status");
    if (!status.empty() && std::stoul(testing::reach_detail::status_line(status, "Uid")) == kNobody) {
      found.push_back(member);
    }
  }
  return found;
}

TEST(PlayerReach, NothingOfRootsTerminalFileOrFolderIsWithinThePlayersReach) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, over another user's project";
  struct Case {
    const char* label;
    const char* folder;        // root's working folder, inside the test's folder
    const char* players_folder;  // where the player's side works: the same, or "/" (nobody has no home)
    bool interrupted;            // ended by root's Ctrl-C rather than the end of its input
  } cases[] = {
      {"a folder inside one only root may enter", "rootonly/pub", "/", false},
      {"a folder the player reaches by its whole path", "open/pub", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    fs::permissions(tmp.path(), fs::perms(0755));
    const fs::path project = tmp.make_project("project");
    testing::hand_to_nobody(project);
    const fs::path roots_file = tmp.write("roots-file", "root's own\n");
    fs::permissions(roots_file, fs::perms(0600));
    tmp.write("rootonly/pub/secret.txt", "root's secret\n");
    fs::permissions(tmp / "rootonly", fs::perms(0700));
    // Where the player reaches the folder, the file itself is closed to them.
    fs::permissions(tmp.write("open/pub/secret.txt", "root's secret\n"), fs::perms(0600));
    const fs::path folder = tmp / c.folder;

    RootsTerminal terminal;
    ASSERT_FALSE(terminal.path().empty());
    terminal.start(std::string(testing::bin_dir) + "/tarn-invoke", {"--lines"}, roots_file, folder,
                   {"TARN_PROJECT=" + project.string()});
    terminal.type("online_live_state {}\nno_such_command {}\n");
    // The answer, the refusal's words on standard error and its answer line.
    const std::string shown = terminal.shown_after(3);
    ASSERT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
    EXPECT_NE(shown.find("no_such_command"), std::string::npos) << shown;

    const auto players = players_processes(terminal.pid());
    ASSERT_EQ(players.size(), 1u) << "the runner, the player's";
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(players[0]) + "/cwd", ec),
              c.players_folder ? fs::path(c.players_folder) : folder);

    const std::string reached = testing::as_nobody([&] {
      return testing::reach_text(testing::reach_of(terminal.pid(), {terminal.path(), roots_file, "secret.txt"}));
    });
    // Root's side and the runner, the player's: nothing found.
    EXPECT_EQ(reached, "looked at 2 processes, 1 of them theirs\n");

    // Root's input still reaches the runner, with nothing inserted before it.
    terminal.type("online_live_state {}\n");
    const std::string after = terminal.shown_after(4);
    ASSERT_EQ(std::count(after.begin(), after.end(), '\n'), 4) << after;
    EXPECT_EQ(after.substr(after.rfind('\n', after.size() - 2) + 1), shown.substr(0, shown.find('\n') + 1));
    if (c.interrupted) {
      // Root's side passes the signal on, and ends as the runner did.
      ASSERT_EQ(::kill(terminal.pid(), SIGINT), 0);
      EXPECT_EQ(terminal.exit_code(), 128 + SIGINT);
    } else {
      terminal.type("\x04");  // the end of root's input ends the runner
      EXPECT_EQ(terminal.exit_code(), 2) << "a refused call's exit code";
    }
  }
}

}  // namespace
}  // namespace tarn
