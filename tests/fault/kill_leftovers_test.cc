// A removal killed (SIGKILL: the OOM killer, a power cut) while it writes
// the new archive leaves no archive-sized file behind: its temporary file
// has no name until it is complete, and the next removal clears what runs
// on a file system without such files left under the archive's temporary
// names, and nothing else. Each kill is proven to land inside the rewrite:
// the process is stopped first and must then have its temporary file open
// and part-written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

// ".a.twk.XXXXXX.tmp"
bool isTemporaryNameOfTheArchive(const std::string& name) {
  return name.size() == 17 && name.starts_with(".a.twk.") && name.ends_with(".tmp");
}

class KilledRemoval : public UserEnvironment {
 protected:
  void SetUp() override {
    UserEnvironment::SetUp();
    // 16-byte reads: a removal of a few MB takes long enough to be killed
    // at many different points of its rewrite.
    writeSettings(0, 4, 4);
    writeBytes("small", textContent(3000, 1));
    writeBytes("large", textContent(3 << 20, 2));
    writeBytes("last", textContent(40000, 3));
    ASSERT_EQ(run({"-add", "a.twk", "small", "large", "last"}).status, 0);
    before_ = readBytes("a.twk");
    ASSERT_EQ(run({"-kill", "a.twk", "small"}).status, 0);
    removed_ = readBytes("a.twk");
    listing_ = filesUnder(".");
  }

  Bytes before_;
  Bytes removed_;
  std::vector<std::string> listing_;
};

// The kills fall at random moments of the rewrite as long as it lasts
// here: a kill that comes too late (the removal had ended) makes the next
// ones come sooner, one that lands lets them come later, until a hundred
// have landed.
TEST_F(KilledRemoval, LeavesNoFileBehindAfterAHundredKills) {
  constexpr int kKills = 100;
  constexpr int kAttempts = 400;
  std::mt19937 random(17);
  long window = 20000;  // microseconds
  int landed = 0;
  int named = 0;
  for (int attempt = 0; attempt < kAttempts && landed < kKills; ++attempt) {
    writeUserFile("a.twk", before_);
    const auto delay = microseconds(std::uniform_int_distribution<long>(0, window)(random));
    std::atomic<bool> inRewrite = false;
    RunOptions options;
    options.at(microseconds(0), [&](pid_t pid) {
      // Its temporary file open: written in part, or complete and not yet
      // renamed over the archive.
      inRewrite = killWhileStopped(pid, delay, [](long long size) { return size > 0; });
    });
    const RunResult ran = run({"-kill", "a.twk", "small"}, options);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", kill after " +
                 std::to_string(delay.count()) + " us");
    if (inRewrite) {
      ++landed;
      window += window / 8;
      EXPECT_EQ(ran.status, 128 + SIGKILL);
      EXPECT_EQ(readBytes("a.twk"), before_);
    } else {
      window = std::max(window / 2, 100L);
    }
    // Only a kill between the link of the complete file and its rename can
    // leave a name, and only the archive's own temporary name.
    for (const auto& name : filesUnder(".")) {
      if (std::find(listing_.begin(), listing_.end(), name) != listing_.end()) continue;
      EXPECT_TRUE(isTemporaryNameOfTheArchive(name)) << name;
      ++named;
    }
  }
  std::printf("%d kills landed inside the rewrite (the last within %ld us); %d left a named file\n",
              landed, window, named);
  ASSERT_EQ(landed, kKills) << "too few kills fell inside the rewrite to prove anything";
  writeUserFile("a.twk", before_);
  ASSERT_EQ(run({"-kill", "a.twk", "small"}).status, 0);
  EXPECT_EQ(readBytes("a.twk"), removed_);
  EXPECT_EQ(filesUnder("."), listing_);
}

// What killed runs leave where the file system has no nameless files:
// removed by the next removal of that archive, under its lock; files that
// only look alike, and leftovers of other archives, stay.
TEST_F(KilledRemoval, TheNextRemovalClearsTheArchivesOwnLeftoversOnly) {
  const std::vector<std::string> leftovers = {".a.twk.Q7x2Lm.tmp", ".a.twk.000aaa.tmp"};
  const std::vector<std::string> others = {".b.twk.Q7x2Lm.tmp", ".a.twk.Q7x2L.tmp",
                                           ".a.twk.Q7x2Lm.tmp.keep", "a.twk.Q7x2Lm.tmp",
                                           ".a.twk.bak"};
  for (const auto& name : leftovers)
    writeUserFile(name, before_);
  for (const auto& name : others)
    writeUserFile(name, before_);
  const RunResult ran = run({"-kill", "a.twk", "not-stored"});
  EXPECT_EQ(ran.status, 1);
  for (const auto& name : leftovers)
    EXPECT_FALSE(fs::exists(name)) << name;
  for (const auto& name : others)
    EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_EQ(readBytes("a.twk"), removed_);
}

}  // namespace
}  // namespace tarnwick::fault
