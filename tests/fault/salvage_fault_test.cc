// tarnwick-salvage when its output cannot be written or it is told to
// stop: the damaged file stays as it was, no output and no temporary file
// are left behind, and an existing output it was to replace is untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

RunResult runSalvage(const std::vector<std::string>& args, RunOptions options = {}) {
  options.program = TARNWICK_SALVAGE_BIN;
  return runTarnwick(args, options);
}

class SalvageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    writeBytes("small", textContent(3000, 5));
    writeBytes("large", textContent(24 << 20, 6));
    ASSERT_EQ(runTarnwick({"-add", "whole.twk", "small", "large"}).status, 0);
    // Junk in front: the entries stand shifted, as after a bad copy.
    damaged_ = withJunkInFront(readBytes("whole.twk"));
    writeBytes("damaged.twk", damaged_);
    writeBytes("old.twk", "the output before");
  }

  static Bytes withJunkInFront(const Bytes& archive) {
    const std::string_view junk = "<junk";
    Bytes bytes(junk.size() + archive.size());
    std::copy(junk.begin(), junk.end(), bytes.begin());
    std::copy(archive.begin(), archive.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(junk.size()));
    return bytes;
  }

  // Nothing changed by a run that did not finish.
  void expectUntouched() {
    EXPECT_EQ(readBytes("damaged.twk"), damaged_);
    EXPECT_EQ(test::readText("old.twk"), "the output before");
    EXPECT_TRUE(temporaryFiles(".").empty());
  }

  Bytes damaged_;
  test::TempDir dir_;
};

TEST_F(SalvageFaults, AFailedWriteLeavesNoOutput) {
  // SIGXFSZ at the limit is ignored by the program: the write fails.
  const RunResult run =
      runSalvage({"--force", "damaged.twk", "old.twk"}, RunOptions().limitFileSize(1 << 20));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.output, fatal("Unable to write temporary file!"))) << run.output;
  expectUntouched();
}

TEST_F(SalvageFaults, CaughtSignalsLeaveNoOutput) {
  const RunResult timed = runSalvage({"--force", "damaged.twk", "old.twk"});
  ASSERT_EQ(timed.status, 1);  // the junk was skipped
  const Bytes recovered = readBytes("old.twk");
  ASSERT_EQ(recovered, readBytes("whole.twk"));

  std::mt19937 random(20261226);
  std::uniform_real_distribution<double> moment(0, timed.seconds * 1.05);
  int interrupted = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int i = 0; i < 8; ++i) {
      writeBytes("old.twk", "the output before");
      const auto at = microseconds(static_cast<long>(moment(random) * 1e6));
      const RunResult run = runSalvage({"--force", "damaged.twk", "old.twk"},
                                       RunOptions().at(at, sendSignal(signal)));
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(at.count()) +
                   " us: " + run.output);
      ASSERT_FALSE(run.timedOut);
      EXPECT_TRUE(temporaryFiles(".").empty());
      EXPECT_EQ(readBytes("damaged.twk"), damaged_);
      if (contains(run.output, fatal("Interrupted by a signal!"))) {
        ++interrupted;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(test::readText("old.twk"), "the output before");
      } else if (run.status == 128 + signal) {
        // Before the handler was set: nothing had been written yet.
        EXPECT_EQ(test::readText("old.twk"), "the output before");
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readBytes("old.twk"), recovered);
      }
    }
  }
  EXPECT_GT(interrupted, 0) << "no signal arrived while the salvage was working";
}

// An archiver command holding the damaged archive or the output (as -add
// and -kill hold theirs) makes the salvage wait for it; an unlocked run
// takes a small fraction of the half second the lock is held.
TEST_F(SalvageFaults, WaitsForAnArchiverCommandOnEitherFile) {
  ASSERT_EQ(runTarnwick({"-add", "only_small.twk", "small"}).status, 0);
  writeBytes("small.twk", withJunkInFront(readBytes("only_small.twk")));
  const RunResult unlocked = runSalvage({"--list", "small.twk"});
  ASSERT_EQ(unlocked.status, 1);
  ASSERT_LT(unlocked.seconds, 0.4) << "too slow to show a wait here";
  for (const char* locked : {"small.twk", "old.twk"}) {
    SCOPED_TRACE(locked);
    const int fd = open(locked, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult run =
        runSalvage({"--force", "small.twk", "old.twk"},
                   RunOptions().at(microseconds(500000), [fd](pid_t) { close(fd); }));
    EXPECT_GE(run.seconds, 0.5);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readBytes("old.twk"), readBytes("only_small.twk"));
    writeBytes("old.twk", "the output before");
  }
}

}  // namespace
}  // namespace tarnwick::fault
