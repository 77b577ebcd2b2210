// The two locks by name of the platform layer: a folder claimed while it is
// filled, and a download's part file. A lock another holds reads as held; a
// file system that can't lock (a home over NFS) says so, naming the folder.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/folder_claim.hpp"
#include "platform/lock_call.hpp"
#include "platform/part_file.hpp"
#include "support/refused_locks.hpp"
#include "support/temp_dir.hpp"

namespace tarn::platform {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::RefusedLocks;
using testing::TempDir;

// A lock call that a signal interrupts twice before each lock goes through.
std::atomic<int> lock_calls{0};
int interrupted_twice(int fd, int operation) {
  if ((operation & LOCK_UN) == 0 && lock_calls.fetch_add(1) % 3 != 2) {
    errno = EINTR;
    return -1;
  }
  return ::flock(fd, operation);
}

class LockCallInPlace {
 public:
  explicit LockCallInPlace(LockCall call) : previous_(replace_lock_call(call)) {}
  ~LockCallInPlace() { replace_lock_call(previous_); }
  LockCallInPlace(const LockCallInPlace&) = delete;
  LockCallInPlace& operator=(const LockCallInPlace&) = delete;

 private:
  LockCall previous_;
};

TEST(FileLocks, HeldReadsAsHeldAndAFileSystemThatCantLockSaysSo) {
  enum class Locks { system, interrupted, like_nfs, none_at_all };
  enum class Claim { made, not_made, refused };
  const std::string nfs = "this folder's file system can't lock files (Bad file descriptor (os error 9))";
  const std::string none = "this folder's file system can't lock files (No locks available (os error 37))";
  struct Case {
    const char* label;
    Locks locks;
    bool held;      // another claim holds the folder, another writer the part file
    bool leftover;  // an earlier run's part file that no one holds stands at the name
    Claim claim;
    std::string claim_error;  // after "{folder}: "
    std::string part_error;   // "" when made; else exact, or after "{folder}: " when it starts with "this"
  } cases[] = {
      {"free", Locks::system, false, false, Claim::made, "", ""},
      {"held by another", Locks::system, true, false, Claim::not_made, "", std::string(kPartFileBusy)},
      {"a leftover part file", Locks::system, false, true, Claim::made, "", ""},
      {"interrupted by signals", Locks::interrupted, false, true, Claim::made, "", ""},
      {"interrupted by signals, held", Locks::interrupted, true, false, Claim::not_made, "",
       std::string(kPartFileBusy)},
      {"a home over NFS", Locks::like_nfs, false, false, Claim::refused, nfs, nfs},
      {"a home over NFS, with a leftover part file", Locks::like_nfs, false, true, Claim::refused, nfs, nfs},
      {"no locks at all", Locks::none_at_all, false, true, Claim::refused, none, none},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path staging = tmp.mkdir("maps/.Lake.part-0123456789abcdef");
    const fs::path downloads = tmp.mkdir("replays");
    const fs::path part = downloads / "7.part";
    if (c.leftover) tmp.write("replays/7.part", "left behind");
    std::optional<ClaimAttempt> holder_claim;
    std::unique_ptr<PartFile> holder_part;
    if (c.held) {
      holder_claim.emplace(claim_folder(staging, false));
      ASSERT_TRUE(*holder_claim) << c.label;
      auto made = PartFile::create(part);
      ASSERT_TRUE(made) << c.label << ": " << made.error();
      holder_part = std::move(made).value();
    }
    std::optional<LockCallInPlace> interrupted;
    std::optional<RefusedLocks> refused;
    if (c.locks == Locks::interrupted) interrupted.emplace(&interrupted_twice);
    if (c.locks == Locks::like_nfs) refused.emplace(RefusedLocks::Which::opened_for_reading, EBADF);
    if (c.locks == Locks::none_at_all) refused.emplace(RefusedLocks::Which::all, ENOLCK);

    ClaimAttempt claim = claim_folder(staging, false);
    switch (c.claim) {
      case Claim::made:
        EXPECT_TRUE(claim) << c.label;
        break;
      case Claim::not_made:
        EXPECT_FALSE(claim) << c.label;
        EXPECT_FALSE(claim.refused()) << c.label << ": " << claim.error();
        break;
      case Claim::refused:
        EXPECT_FALSE(claim) << c.label;
        EXPECT_TRUE(claim.refused()) << c.label;
        EXPECT_EQ(claim.error(), staging.string() + ": " + c.claim_error) << c.label;
        break;
    }

    {
      auto made = PartFile::create(part);
      if (c.part_error.empty()) {
        ASSERT_TRUE(made) << c.label << ": " << made.error();
        std::fputs("written", made.value()->stream());
        EXPECT_FALSE(made.value()->put_in_place(downloads / "7.bin")) << c.label;
        EXPECT_EQ(read_file(downloads / "7.bin"), "written") << c.label;
      } else {
        ASSERT_FALSE(made) << c.label;
        const std::string expected =
            c.part_error.starts_with("this") ? downloads.string() + ": " + c.part_error : c.part_error;
        EXPECT_EQ(made.error(), expected) << c.label;
        // A name it could not judge stays as it was; none is made.
        if (c.leftover) {
          EXPECT_EQ(read_file(part), "left behind") << c.label;
        } else if (!c.held) {
          EXPECT_FALSE(fs::exists(part)) << c.label;
        }
      }
    }
    refused.reset();
    interrupted.reset();
    holder_part.reset();
    // What was made under a refusal is gone; a leftover it could not judge stays.
    std::vector<std::string> left;
    if (c.part_error.empty()) left.push_back("7.bin");
    if (c.claim == Claim::refused && c.leftover) left.push_back("7.part");
    EXPECT_EQ(names_in(downloads), left) << c.label;
  }
}

}  // namespace
}  // namespace tarn::platform
