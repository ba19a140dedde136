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
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

// The state letter of /proc/<pid>/stat: 'T' stopped, 'Z' ended (not yet
// reaped), 0 when there is no such process.
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

bool hasEnded(pid_t pid) {
  const char state = stateOf(pid);
  return state == 'Z' || state == 'X' || state == '\0';
}

template <typename Condition>
void waitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(microseconds(100));
}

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

TEST_F(KilledRemoval, LeavesNoFileBehindAfterAHundredKills) {
  constexpr int kKills = 100;
  // How long the rewrite lasts here, from its temporary file on: the kills
  // fall at random moments of that window.
  writeUserFile("a.twk", before_);
  std::chrono::steady_clock::duration window{};
  run({"-kill", "a.twk", "small"}, RunOptions().at(microseconds(0), [&](pid_t pid) {
    waitUntil([&] { return openTemporarySize(pid) > 0 || hasEnded(pid); });
    const auto start = std::chrono::steady_clock::now();
    waitUntil([&] { return hasEnded(pid); });
    window = std::chrono::steady_clock::now() - start;
  }));
  const long windowMicroseconds =
      static_cast<long>(std::chrono::duration_cast<microseconds>(window).count());
  std::mt19937 random(17);
  int landed = 0;
  int named = 0;
  for (int i = 0; i < kKills; ++i) {
    writeUserFile("a.twk", before_);
    const auto delay =
        microseconds(std::uniform_int_distribution<long>(0, windowMicroseconds * 9 / 10)(random));
    std::atomic<bool> inRewrite = false;
    RunOptions options;
    options.at(microseconds(0), [&](pid_t pid) {
      waitUntil([&] { return openTemporarySize(pid) > 0 || hasEnded(pid); });
      std::this_thread::sleep_for(delay);
      kill(pid, SIGSTOP);
      waitUntil([&] { return stateOf(pid) == 'T' || hasEnded(pid); });
      // Its temporary file open: written in part, or complete and not yet
      // renamed over the archive.
      inRewrite = stateOf(pid) == 'T' && openTemporarySize(pid) > 0;
      kill(pid, SIGKILL);
    });
    const RunResult ran = run({"-kill", "a.twk", "small"}, options);
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay.count()) + " us");
    if (inRewrite) {
      ++landed;
      EXPECT_EQ(ran.status, 128 + SIGKILL);
      EXPECT_EQ(readBytes("a.twk"), before_);
    }
    // Only a kill between the link of the complete file and its rename can
    // leave a name, and only the archive's own temporary name.
    for (const auto& name : filesUnder(".")) {
      if (std::find(listing_.begin(), listing_.end(), name) != listing_.end()) continue;
      EXPECT_TRUE(isTemporaryNameOfTheArchive(name)) << name;
      ++named;
    }
  }
  std::printf("%d of %d kills landed inside the rewrite (%ld us long); %d left a named file\n",
              landed, kKills, windowMicroseconds, named);
  EXPECT_GE(landed, kKills * 3 / 4) << "too few kills fell inside the rewrite to prove anything";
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
