/*
 * Pins down how the configuration code reads and writes the JSON files in a project's launcher
 * folder: online.json, account.json and settings.json. The file tests work in a TempDir: they put
 * raw bytes or an odd kind of file in place, call the function under test, then compare its answer
 * and often the exact bytes left on disk. Readers turn bad input into empty values, while the
 * writers answer a status whose message is checked word for word. Environment variables, the
 * file-size limit and the user id belong to the whole process, so tests that change them put them
 * back or make the change in a child process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <thread>

#include "base/config.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace tarn {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;

// Sets or clears one environment variable for the length of a test.
class ScopedEnv {
 public:
  // The old value is copied before anything changes, because the pointer from getenv may stop
  // being valid at the next setenv or unsetenv. A null value clears the variable, while "" sets it
  // to empty text; the tests below need both, as they are separate cases.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value == nullptr) {
      unsetenv(name_.c_str());
    } else {
      setenv(name_.c_str(), value, 1);
    }
  }
  // The optional keeps "was not set" apart from "was set to empty", so either state comes back
  // exactly. Two objects for the same variable must end in the reverse order of their making,
  // which local variables do by themselves.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(ProjectFolder, CopyOrTheLongMessage) {
  auto none = project_folder(App{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "The project folder was not found (set TARN_PROJECT to it).");
  // The test creates no such folder, yet expects the path back unchanged with a good status.
  auto some = project_folder(App{.project = fs::path("/games/kestrune")});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, fs::path("/games/kestrune"));
  EXPECT_EQ(settings_path("/p"), fs::path("/p/launcher/settings.json"));
  EXPECT_EQ(account_path("/p"), fs::path("/p/launcher/account.json"));
  EXPECT_EQ(online_config_path("/p"), fs::path("/p/launcher/online.json"));
}

// A variable that is valid UTF-8 and not empty wins and is used untrimmed, so even three blanks
// replace the file's server. The file's value is trimmed, Unicode white space included. A file
// that can't be used, or whose server is not text, gives an empty server instead of an error.
TEST(OnlineConfigFile, VariablesOverrideTheFileOnlyWhenSetValidAndNotEmpty) {
  struct Case {
    const char* name;
    const char* variable;  // nullptr: not set
    std::string file_json;
    std::string want;
  } cases[] = {
      {"unset: file value trimmed", nullptr, R"({"server": "  https://a.example \t"})", "https://a.example"},
      {"set empty: the file wins", "", R"({"server": "https://file"})", "https://file"},
      {"set padded: used as it stands", "  http://127.0.0.1:9 ", R"({"server": "https://file"})", "  http://127.0.0.1:9 "},
      {"blanks count as set", "   ", R"({"server": "https://file"})", "   "},
      {"invalid UTF-8: the file wins", "http://\xFF", R"({"server": "https://file"})", "https://file"},
      {"Unicode white space trimmed from the file", nullptr, "{\"server\": \"\xE3\x80\x80https://w\xC2\xA0\"}", "https://w"},
      {"list-shaped file", nullptr, R"(["https://file"])", ""},
      {"number in the file", nullptr, R"({"server": 5})", ""},
      {"malformed file", nullptr, R"({"server": "https://file")", ""},
      {"two documents", nullptr, R"({"server": "a"} {})", ""},
      {"byte-order mark", nullptr, "\xEF\xBB\xBF{\"server\": \"https://file\"}", ""},
      {"file not UTF-8", nullptr, "{\"server\": \"https://\xFF\"}", ""},
      {"list-shaped file under a variable", "https://env", R"([1])", "https://env"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path project = dir.make_project();
    dir.write("launcher/online.json", c.file_json);
    // Made anew for each row, so the variable is restored before the next row starts. Rows with a
    // null variable need this too: a TARN_SERVER set where the tests run would otherwise hide the
    // file's value.
    ScopedEnv env("TARN_SERVER", c.variable);
    EXPECT_EQ(read_online_config(project).server, c.want) << c.name;
  }
}

TEST(OnlineConfigFile, ReadsAllThreeKeysWithTheirOwnVariables) {
  TempDir dir;
  fs::path project = dir.make_project();
  // The extra "links" member must not disturb the other keys, and the blanks around "ab" must be
  // trimmed as they are for the server.
  dir.write("launcher/online.json", R"({"server": "https://s", "pin": " ab ", "update_key": "cd", "links": {}})");
  // Clearing two variables lets the file's values through, while the third is set and must win:
  // update_key is "cd" in the file but "ef" in the result. A variable for one key therefore has no
  // effect on the others.
  ScopedEnv server("TARN_SERVER", nullptr);
  ScopedEnv pin("TARN_SERVER_PIN", nullptr);
  ScopedEnv key("TARN_UPDATE_KEY", "ef");
  OnlineConfig config = read_online_config(project);
  EXPECT_EQ(config.server, "https://s");
  EXPECT_EQ(config.pin, "ab");
  EXPECT_EQ(config.update_key, "ef");
  // Not cached: an edit counts at the next read.
  dir.write("launcher/online.json", R"({"server": "https://t"})");
  EXPECT_EQ(read_online_config(project).server, "https://t");
  EXPECT_EQ(read_online_document(project)["server"], "https://t");
}

TEST(OnlineConfigFile, NoServerMeansOnlinePlayIsNotSetUp) {
  TempDir dir;
  fs::path project = dir.make_project();
  ScopedEnv server("TARN_SERVER", nullptr);
  auto missing = configured_server(project);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Online play isn't set up in this copy yet: it has no server's address.");
  // size() counts bytes, so this also holds the apostrophes to plain ASCII: a curly one takes
  // three bytes in UTF-8, and two of them would make 74.
  EXPECT_EQ(missing.error().size(), 70u);
  dir.write("launcher/online.json", R"({"server": 5})");
  // A server of the wrong type is the same as no file at all, down to the message. The number 5 is
  // not turned into text.
  EXPECT_EQ(configured_server(project).error(), missing.error());
  // An empty pin does not stop the server from counting as configured.
  dir.write("launcher/online.json", R"({"server": "http://127.0.0.1:8080", "pin": ""})");
  auto set = configured_server(project);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->server, "http://127.0.0.1:8080");
}

// The name only has to be text: it may be empty, and its blanks are kept, as " Ann " shows. The
// token is held to more, and one failing member makes the whole account absent; there is no
// half-filled account.
TEST(AccountFile, ReadBackRules) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    // The name comes first and the token second; nullopt means that no account may be found.
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"missing", "", std::nullopt},
      {"whole", R"({"id": 3, "name": " Ann ", "token": "t-1.x"})", std::pair<std::string, std::string>(" Ann ", "t-1.x")},
      // A token that could not be sent back as it is counts as none.
      {"token with blanks around", R"({"name": "Ann", "token": " t "})", std::nullopt},
      {"token with a line break", R"({"name": "Ann", "token": "t\r\nX-Evil: 1"})", std::nullopt},
      {"token with a NUL", R"({"name": "Ann", "token": "t\u0000u"})", std::nullopt},
      {"token past ASCII", R"({"name": "Ann", "token": "t\u00f6"})", std::nullopt},
      {"empty name accepted", R"({"name": "", "token": "t"})", std::pair<std::string, std::string>("", "t")},
      {"empty token", R"({"name": "Ann", "token": ""})", std::nullopt},
      {"token not text", R"({"name": "Ann", "token": 5})", std::nullopt},
      {"name null", R"({"id": null, "name": null, "token": "t"})", std::nullopt},
      {"malformed", R"({"name": "Ann", "token": "t")", std::nullopt},
      {"list", R"(["Ann", "t"])", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path project = dir.make_project();
    // The "missing" row leaves the file out altogether, so it tests an absent file and not one of
    // zero length.
    if (!c.file.empty()) dir.write("launcher/account.json", c.file);
    auto account = read_account(project);
    // This has to be an ASSERT: only when both sides agree is it certain that want holds a pair,
    // which the checks below dereference.
    ASSERT_EQ(account.has_value(), c.want.has_value()) << c.name;
    if (account) {
      EXPECT_EQ(account->name, c.want->first) << c.name;
      EXPECT_EQ(account->token, c.want->second) << c.name;
    }
  }
}

TEST(AccountFile, SaveWritesThreeMembersOwnerOnly) {
  TempDir dir;
  fs::path project = dir.make_project();
  // An older file readable by everyone is replaced by one only its owner reads.
  dir.write("launcher/account.json", "{}");
  // Starting from a mode that everyone may read makes the 0600 check below meaningful: saving has
  // to narrow the mode of a file that already exists, not just create new ones privately.
  fs::permissions(account_path(project), fs::perms(0644));
  // The id and name sit inside "user" but the token sits beside it. Saving flattens them into
  // three members and drops "rating" and "ok". The exact text compared below also fixes the sorted
  // keys, the two-space indent and the lack of a final line break.
  Json answer = {{"token", "secret-token"}, {"user", {{"id", 42}, {"name", "Ann"}, {"rating", 1500}}}, {"ok", true}};
  ASSERT_TRUE(save_account(project, answer).ok());
  EXPECT_EQ(read_file(account_path(project)), "{\n  \"id\": 42,\n  \"name\": \"Ann\",\n  \"token\": \"secret-token\"\n}");
  // The mask leaves only the nine permission bits, so special mode bits can't affect the
  // comparison.
  EXPECT_EQ(fs::status(account_path(project)).permissions() & fs::perms::all, fs::perms(0600));
  auto account = read_account(project);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Ann");
  EXPECT_EQ(account->token, "secret-token");

  // An answer without "user" stores nulls, and reads back as no account.
  ASSERT_TRUE(save_account(project, Json{{"token", "t2"}}).ok());
  EXPECT_EQ(read_file(account_path(project)), "{\n  \"id\": null,\n  \"name\": null,\n  \"token\": \"t2\"\n}");
  // The token "t2" is stored and valid, but a null name is not text, so read_account finds no
  // account.
  EXPECT_FALSE(read_account(project));

  ASSERT_TRUE(delete_account(project).ok());
  EXPECT_FALSE(fs::exists(account_path(project)));
  EXPECT_TRUE(delete_account(project).ok());  // already gone is fine
}

TEST(AccountFile, FailedSaveNamesTheSystemErrorAndNeverTheToken) {
  TempDir dir;
  // This folder is never created, so the save has nowhere to write and fails with ENOENT, which is
  // error 2.
  fs::path project = dir.path() / "no-such-project";
  auto saved = save_account(project, Json{{"token", "secret-token"}, {"user", {{"name", "Ann"}}}});
  ASSERT_FALSE(saved.ok());
  // The system's words are asked for at run time because C libraries may phrase them differently;
  // only the frame around them and the number are fixed here.
  EXPECT_EQ(saved.error(), "The sign-in could not be kept: " + std::error_code(ENOENT, std::system_category()).message() +
                               " (os error 2)");
  // Searching for the first part alone also catches a message that shows a shortened token.
  EXPECT_EQ(saved.error().find("secret"), std::string::npos);
}

// A missing, malformed or half-written file and one that holds another JSON type all read as the
// same empty object. A caller can't tell these apart from the result, so a writer must not take an
// empty object as leave to overwrite the file.
TEST(SettingsFile, ReadsOnlyAnObject) {
  struct Case {
    const char* name;
    std::string file;
    Json want;
  } cases[] = {
      {"missing", "", Json::object()},
      {"object", R"({"muted": ["x"], "other": 1})", Json{{"muted", {"x"}}, {"other", 1}}},
      {"empty list", "[]", Json::object()},
      {"text", "\"gameDir\"", Json::object()},
      {"malformed", "{\"muted\": [", Json::object()},
      {"half written", "{\n  \"gameDir\": \"/ga", Json::object()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path project = dir.make_project();
    if (!c.file.empty()) dir.write("launcher/settings.json", c.file);
    EXPECT_EQ(read_settings(project), c.want) << c.name;
  }
}

TEST(SettingsFile, WriterChangesOnlyItsOwnKey) {
  TempDir dir;
  fs::path project = dir.make_project();
  dir.write("launcher/settings.json", R"({"zzz": {"keep": true}, "gameDir": "/games/v"})");
  // The file is parsed and written out again, so unknown members survive but the layout does not:
  // "zzz" comes first in the input and last in the output, because keys are sorted.
  ASSERT_TRUE(write_setting(project, "muted", Json::array({"Bob"})).ok());
  EXPECT_EQ(read_file(settings_path(project)),
            "{\n  \"gameDir\": \"/games/v\",\n  \"muted\": [\n    \"Bob\"\n  ],\n  \"zzz\": {\n    \"keep\": true\n  }\n}");
  // For write_setting, nullopt removes the key itself; it does not store a null.
  ASSERT_TRUE(write_setting(project, "gameDir", std::nullopt).ok());
  EXPECT_EQ(read_settings(project), (Json{{"muted", {"Bob"}}, {"zzz", {{"keep", true}}}}));
}

// An empty or blank file holds nothing and takes the change; one that may
// hold something of the player's (JSON that is no object, or bytes the
// launcher can't read) is left alone, with words the player can act on.
TEST(SettingsFile, AChangeToAFileThatHoldsNoSettings) {
  // Both accepted rows must end in these same bytes, with none of the old blanks kept.
  const std::string written = "{\n  \"muted\": [\n    \"Bob\"\n  ]\n}";
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // empty: the change is written
  } cases[] = {
      {"empty", "", ""},
      {"blank", " \n\t\r\n  ", ""},
      {"empty list", "[]", "it holds a list, not an object of settings"},
      {"a list", "[\"keep\"]", "it holds a list, not an object of settings"},
      {"a text", "\"x\"", "it holds a text, not an object of settings"},
      {"null", "null", "it holds null, not an object of settings"},
      {"null among blanks", "\n null \n", "it holds null, not an object of settings"},
      {"a number", "5", "it holds a number, not an object of settings"},
      {"false", "false", "it holds false, not an object of settings"},
      {"cut off", "{", "it is not valid JSON"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path project = dir.make_project();
    // Unlike the table in ReadsOnlyAnObject, this writes the file even when the row is empty, so
    // "empty" means a file of zero length.
    fs::path file = dir.write("launcher/settings.json", c.file);
    // Reading answers an empty object for accepted and refused rows alike, so the writer has to
    // judge the file's content for itself.
    EXPECT_EQ(read_settings(project), Json::object()) << c.name;
    Status changed = write_setting(project, "muted", Json::array({"Bob"}));
    if (c.error.empty()) {
      EXPECT_TRUE(changed.ok()) << c.name << ": " << changed.error();
      EXPECT_EQ(read_file(file), written) << c.name;
    } else {
      ASSERT_FALSE(changed.ok()) << c.name;
      EXPECT_EQ(changed.error(), path_text(file) + " can't be read (" + c.error +
                                     "), so it was left as it is and nothing was saved. Mend it, or move it out of the "
                                     "way to start with no settings, then try again.")
          << c.name;
      // A refusal must leave the player's bytes exactly as they were, not merely keep equivalent
      // JSON.
      EXPECT_EQ(read_file(file), c.file) << c.name;
    }
  }
}

TEST(SettingsFile, AnInterruptedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  fs::path project = dir.make_project();
  const std::string old = "{\n  \"gameDir\": \"/games/v\"\n}";
  dir.write("launcher/settings.json", old);

  // The system stops the write part-way: files may not grow past 64 bytes.
  struct sigaction ignore {}, previous{};
  // Growing a file past the limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write fails with EFBIG instead and the code under test can report it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without special rights. The old file
  // of 27 bytes fits under 64, while the new content, with its 500 letters, does not.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  Status written = write_setting(project, "muted", Json::array({std::string(500, 'x')}));
  // Both settings go back before the first ASSERT, which would leave the test early and keep the
  // limit for the tests that follow. The limit goes first, so that no write meets it with the
  // signal's default action restored.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Could not save the setting: " + std::error_code(EFBIG, std::system_category()).message() +
                                 " (os error 27)");
  // The old bytes survive only if the new content is completed elsewhere before it takes the
  // file's place.
  EXPECT_EQ(read_file(settings_path(project)), old);
  EXPECT_EQ(read_settings(project), (Json{{"gameDir", "/games/v"}}));
  // No temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project / "launcher")) ++files;
  // The one entry allowed is settings.json itself.
  EXPECT_EQ(files, 1u);
}

// A launcher folder the player can't write: the setting is refused in the
// launcher's words naming the folder, never the system's "(os error 13)".
// root writes whatever the mode says, so the attempt runs in a child that
// gives root's rights up first, over a file that child owns.
TEST(Settings, AFolderThePlayerCantWriteIsNamed) {
  TempDir dir;
  fs::path project = dir.make_project();
  const std::string old = R"({"muted": []})";
  dir.write("launcher/settings.json", old);
  // The child runs as another user and needs search permission on the folders to reach the file.
  // Mode 0755 gives it that, but no right to create anything in the launcher folder.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(project / "launcher", fs::perms(0755));
  if (geteuid() == 0) {
    // The file goes to the same user id that the child takes on, so the file's own mode can't be
    // the cause of the refusal; only the folder is.
    ASSERT_EQ(chown(settings_path(project).c_str(), 65534, 65534), 0);
  }
  auto attempt = [&] {
    // Setting the real, effective and saved ids together leaves no way back to root. If that
    // fails, status 3 makes the expected exit code 0 fail, rather than letting the attempt run as
    // root.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
    // The message goes to stderr because EXPECT_EXIT matches its pattern against what the child
    // prints there.
    std::fputs(write_setting(project, "muted", Json::array({"Bob"})).error().c_str(), stderr);
    // _exit ends the child at once without running destructors, so its copy of the TempDir does
    // not delete the folder that the parent still checks.
    _exit(0);
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  // The anchors make the pattern cover everything printed, so an added "(os error 13)" would fail
  // the test.
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0),
              "^Could not save the setting: " + (project / "launcher").string() + ": you can't write to it$");
  EXPECT_EQ(read_file(settings_path(project)), old);
}

// Each row is refused by both writers with the same message, and whatever stood at the path must
// still be there. Several rows are this valid text with one defect, so the reason can only be that
// defect. The size row puts 5 MiB of blanks before good settings, which would parse if the 4 MiB
// cap did not stop it.
TEST(SettingsFile, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string settings = R"({"gameDir": "/games/v", "mods": ["a"]})";
  // The brackets are balanced, so the depth of 200 lists is the only thing wrong with that row.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* name;
    // A std::string can hold NUL bytes, which the "binary" row begins with; it passes its length,
    // 7, because a plain literal would end at the first byte.
    std::string bytes;                        // the file's content, for the cases that are files
    // Empty for rows that are ordinary files; the loop tests it to choose between calling it and
    // writing the bytes.
    std::function<void(const fs::path&)> make;  // otherwise makes what stands at the path
    std::string reason;                       // why it can't be read
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + settings, nullptr, "a byte-order mark is not allowed"},
      {"one byte cut off", settings.substr(0, settings.size() - 1), nullptr, "it is not valid JSON"},
      {"invalid UTF-8 byte", R"({"gameDir": "/games/v)" "\xFF" R"(", "mods": []})", nullptr, "it is not valid UTF-8"},
      {"nested too deeply", R"({"gameDir": "/games/v", "x": )" + deep + "}", nullptr, "nested too deeply"},
      {"binary", std::string("\x00\x01\x02\x89PNG", 7), nullptr, "it is not valid UTF-8"},
      {"link loop", "", [](const fs::path& f) { fs::create_symlink(f, f); },
       std::error_code(ELOOP, std::system_category()).message() + " (os error 40)"},
      {"FIFO", "", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to a device", "", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "it is not a regular file"},
      {"larger than the cap", std::string(5 << 20, ' ') + settings, nullptr, "it is larger than 4 MiB"},
  };
  {
    // A file its reader may not open. root opens whatever the mode says, so
    // the attempt runs in a child that gives root's rights up first.
    TempDir dir;
    fs::path project = dir.make_project();
    dir.write("launcher/settings.json", settings);
    fs::permissions(dir.path(), fs::perms(0755));
    // With no permission bits even the owner is refused, so this part also works when the tests
    // don't run as root; the child then skips the change of user.
    fs::permissions(settings_path(project), fs::perms::none);
    auto attempt = [&] {
      if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
      std::fputs(write_setting(project, "muted", Json::array({"Bob"})).error().c_str(), stderr);
      _exit(0);
    };
    // The brackets are escaped because they would otherwise group in the pattern. It has no
    // anchors, so the folder's path may come before it.
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "settings.json can't be read \\(Permission denied \\(os error 13\\)\\), so it was left as it is");
    // The parent needs its read permission back to compare the bytes, unless it is root.
    fs::permissions(settings_path(project), fs::perms(0644));
    EXPECT_EQ(read_file(settings_path(project)), settings);
  }
  for (const auto& c : cases) {
    TempDir dir;
    fs::path project = dir.make_project();
    fs::path file = settings_path(project);
    if (c.make) {
      c.make(file);
    } else {
      dir.write("launcher/settings.json", c.bytes);
    }
    // symlink_status looks at the link itself. Following it would fail for the loop, and would
    // show the device in place of the link to /dev/zero.
    const fs::file_type kind = fs::symlink_status(file).type();
    // For two rows it also matters that this returns at all: opening a FIFO for reading normally
    // waits for a writer, and /dev/zero has no end.
    EXPECT_EQ(read_settings(project), Json::object()) << c.name;  // reading still finds no settings
    Status written = write_setting(project, "muted", Json::array({"Bob"}));
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_EQ(written.error(), settings_unreadable(file, c.reason)) << c.name;
    // The callback would gladly replace the list, so only the check of the file can stop this
    // write.
    Status updated = update_setting(project, "mods", [](const Json*) { return Json::array(); });
    EXPECT_EQ(updated.error(), written.error()) << c.name;
    EXPECT_EQ(fs::symlink_status(file).type(), kind) << c.name;  // what stood there still stands
    // Reading back is limited to the ordinary files, since a FIFO could block here and a device
    // never ends.
    if (!c.make) {
      EXPECT_EQ(read_file(file), c.bytes) << c.name;
    }
  }
}

// Together they make 8 * 15 = 120 writes, the count that both tests below expect to find in the
// file.
constexpr int kThreads = 8, kWrites = 15;

// Runs WRITE(t, i) kWrites times on each of kThreads threads at once; the
// number of calls that answered false.
template <class Write>
int failures_of_concurrent_writers(Write write) {
  std::vector<std::thread> threads;
  // Atomic because several threads may add to it at the same moment.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. Everything else is shared by
    // reference, so WRITE must stand being called from several threads at once.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        if (!write(t, i)) ++failures;
      }
    });
  }
  // The threads refer to this function's locals, so all must end before it returns; joining also
  // makes the count final.
  for (auto& thread : threads) thread.join();
  return failures.load();
}

TEST(SettingsFile, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  fs::path project = dir.make_project();
  // The keys run from "k0-0" to "k7-14" without a repeat, so a writer that saved over another's
  // change would leave fewer than 120.
  int failures = failures_of_concurrent_writers([&](int t, int i) {
    bool written = write_setting(project, "k" + std::to_string(t) + "-" + std::to_string(i), i).ok();
    // A reader never meets a half-written file.
    bool whole = read_file(settings_path(project)).empty() || !read_settings(project).empty();
    // read_settings answers an empty object for broken JSON, so text in the file together with no
    // settings means that a partial write was seen.
    return written && whole;
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_settings(project).size(), static_cast<size_t>(kThreads * kWrites));
}

TEST(SettingsFile, ListEditorsUnderTheLockLoseNoItem) {
  TempDir dir;
  fs::path project = dir.make_project();
  dir.write("launcher/settings.json", R"({"gameDir": "/games/v"})");
  // Each writer adds to the list that it finds in the file: two that read the
  // same list and write one after the other would drop an item.
  int failures = failures_of_concurrent_writers([&](int t, int i) {
    // The new list has to be built from the argument, which is the value found under the lock. A
    // list read before the call could already be out of date.
    return update_setting(project, "mods", [&](const Json* list) -> std::optional<Json> {
             // The first writer gets null, as the file starts without "mods", and begins an empty
             // list.
             Json mods = list != nullptr && list->is_array() ? *list : Json::array();
             mods.push_back("uid-" + std::to_string(t) + "-" + std::to_string(i));
             return mods;
           }).ok();
  });
  EXPECT_EQ(failures, 0);
  Json settings = read_settings(project);
  EXPECT_EQ(settings["mods"].size(), static_cast<size_t>(kThreads * kWrites));
  EXPECT_EQ(settings["gameDir"], "/games/v");
}

TEST(SettingsFile, UpdateSeesTheCurrentValueAndMayLeaveTheFileAlone) {
  TempDir dir;
  fs::path project = dir.make_project();
  // The two blanks after the comma are deliberate: writing the same settings out again would
  // change the layout, so the byte comparison below would notice it.
  const std::string before = R"({"mods": "not a list",  "x": 1})";
  dir.write("launcher/settings.json", before);
  std::optional<Json> seen;
  ASSERT_TRUE(update_setting(project, "mods", [&](const Json* current) -> std::optional<Json> {
                seen = current != nullptr ? std::optional<Json>(*current) : std::nullopt;
                // Here nullopt means "change nothing", unlike in write_setting, where it removes
                // the key.
                return std::nullopt;
              }).ok());
  // A value of an unexpected type reaches the callback as it is, so callbacks must check the type
  // before using it as a list.
  EXPECT_EQ(seen, Json("not a list"));
  EXPECT_EQ(read_file(settings_path(project)), before);  // untouched, not even rewritten

  bool absent = false;
  ASSERT_TRUE(update_setting(project, "muted", [&](const Json* current) -> std::optional<Json> {
                // A null pointer stands for a key that is not in the file, which is different from
                // a pointer to a JSON null.
                absent = current == nullptr;
                return Json::array({"Bob"});
              }).ok());
  EXPECT_TRUE(absent);
  // This time a value was returned, so the whole file is laid out anew and "muted" lands between
  // "mods" and "x".
  EXPECT_EQ(read_file(settings_path(project)), "{\n  \"mods\": \"not a list\",\n  \"muted\": [\n    \"Bob\"\n  ],\n  \"x\": 1\n}");

  TempDir none;
  // A missing project folder is an error for the update, not a file without settings to be
  // created.
  Status failed = update_setting(none.path() / "no-project", "mods", [](const Json*) { return Json::array(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not save the setting: " + std::error_code(ENOENT, std::system_category()).message() +
                                " (os error 2)");
}

// The result has the same three members whatever comes in, even for a list. A wrong type becomes
// "" or false and is never converted: the text "true" gives false, and the list [1920, 1080] gives
// an empty size. Other members such as "slots" are dropped, and text keeps its blanks.
TEST(LaunchOptions, OnlyThreeMembersOfTheRightTypes) {
  struct Case {
    Json config, want;
  } cases[] = {
      {Json{{"engine", "k64"}, {"fullscreen", true}, {"size", "1920x1080"}, {"slots", Json::array()}},
       Json{{"engine", "k64"}, {"fullscreen", true}, {"size", "1920x1080"}}},
      {Json{{"engine", 5}, {"fullscreen", "true"}, {"size", Json::array({1920, 1080})}},
       Json{{"engine", ""}, {"fullscreen", false}, {"size", ""}}},
      {Json::object(), Json{{"engine", ""}, {"fullscreen", false}, {"size", ""}}},
      {Json::array({1}), Json{{"engine", ""}, {"fullscreen", false}, {"size", ""}}},
      {Json{{"engine", " padded "}}, Json{{"engine", " padded "}, {"fullscreen", false}, {"size", ""}}},
  };
  // The rows have no names, so a failure prints the input itself.
  for (const auto& c : cases) EXPECT_EQ(online_launch_options(c.config), c.want) << c.config.dump();
}

}  // namespace
}  // namespace tarn
