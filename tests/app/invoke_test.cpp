// The command runner end to end: real start-up, real dispatcher, no window.
#include <gtest/gtest.h>

#include "support/build_paths.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {

using testing::run_invoke;

// Outside any project tree, with TARN_PROJECT pointing nowhere.
const std::vector<std::pair<std::string, std::string>> kNoProject = {{"TARN_PROJECT", "/nonexistent-tarn-project"}};

TEST(CommandRunner, ListCommandsWithoutProjectFolder) {
  for (const char* name : {"maps", "mods", "replays", "saves"}) {
    auto run = run_invoke({name}, kNoProject);
    EXPECT_EQ(run.exit_code, 0) << name << run.err;
    EXPECT_EQ(run.out, "[]") << name;
  }
}

TEST(CommandRunner, RefusalsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"Maps"}}, {{"maps "}}, {{"set_mod", R"({"uid":"x","on":"true"})"}}, {{"launch", R"({"config":{}})"}},
               {{"maps", "[1]"}}};
  for (const auto& c : cases) {
    auto run = run_invoke(c.args, kNoProject);
    EXPECT_EQ(run.exit_code, 2) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

TEST(CommandRunner, LinesModeAnswersInOrder) {
  testing::TempDir tmp;
  tmp.write("in.txt", "maps {}\nNope {}\nsaves\n");
  platform::RunOptions options;
  options.extra_env = kNoProject;
  // The runner reads the lines from its standard input; a small shell-free
  // way to give it a file is to run it through env with a redirect-free pipe.
  const std::string command =
      std::string("\"") + testing::bin_dir + "/tarn-invoke\" --lines < \"" + (tmp / "in.txt").string() + "\"";
  auto result = platform::run_quiet("/bin/sh", {"-c", command}, options);
  EXPECT_EQ(result.out, "[]\n{\"refused\":\"command Nope not found\"}\n[]\n");
  EXPECT_EQ(result.exit_code, 2);
}

}  // namespace
}  // namespace tarn
