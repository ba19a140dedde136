// Signals at seeded random moments. SIGINT, SIGTERM and SIGHUP are caught:
// an interrupted add or removal must leave the archive byte-identical to
// its state before the file (or the command), and then end by the signal. SIGKILL cannot be caught:
// it may leave the last entry half written, but never costs an entry that was complete before the
// command; the damaged entry is reported by the next add and removed with "-kill", after which the
// archive is whole again.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

constexpr unsigned kSeed = 20261222;

microseconds randomMoment(std::mt19937& random, double seconds) {
  std::uniform_real_distribution<double> uniform(0, seconds * 1.05);
  return microseconds(static_cast<long>(uniform(random) * 1e6));
}

// "\nTesting: [name]...Ok!" for each name, in order.
std::string allOk(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names)
    text += "\nTesting: [" + name + "]" + std::string(kOk);
  return text;
}

class Interruption : public ::testing::Test {
 protected:
  void SetUp() override { writeSettings(0, 4096, 4096); }
  test::TempDir dir_;
};

struct Tally {
  int interrupted = 0;  // caught, cleaned up, then ended by the signal
  int finished = 0;     // the command's work was done before the signal
  int early = 0;        // ended by the signal before its handler was set
};

// One termination signal during the command; checks the archive against
// the states before and after and returns how the run ended. Caught or
// not, the process ends by the signal, so that a shell sees it.
void checkCaughtSignal(const std::vector<std::string>& args, int signal, microseconds moment,
                       const Bytes& before, const Bytes& after, Tally& tally) {
  writeBytes("a.twk", before);
  const RunResult run = runTarnwick(args, RunOptions().at(moment, sendSignal(signal)));
  SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(moment.count()) +
               " us: " + run.output);
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(temporaryFiles(".").empty());
  if (run.status == 0) {
    ++tally.finished;
    EXPECT_EQ(readBytes("a.twk"), after);
    return;
  }
  EXPECT_EQ(run.status, 128 + signal);
  if (!contains(run.output, fatal("Interrupted by a signal!"))) {
    // Before the handler was set, or after the command's last look at the
    // request, when its work was done.
    const Bytes now = readBytes("a.twk");
    EXPECT_TRUE(now == before || now == after);
    ++(now == before ? tally.early : tally.finished);
    return;
  }
  ++tally.interrupted;
  // A signal after the last file was complete ends the command all the
  // same; the file it reported complete stays.
  EXPECT_EQ(readBytes("a.twk"), contains(run.output, kPackingComplete) ? after : before);
}

TEST_F(Interruption, CaughtSignalsDuringALargeAddLeaveTheArchiveAsBefore) {
  writeBytes("base", textContent(20000, 1));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
  const Bytes before = readBytes("a.twk");
  writeBytes("large", textContent(24 << 20, 2));
  const RunResult timed = runTarnwick({"-add", "a.twk", "large"});
  ASSERT_EQ(timed.status, 0);
  const Bytes after = readBytes("a.twk");

  std::mt19937 random(kSeed);
  const int perSignal = longRuns() ? 60 : 12;
  Tally tally;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int i = 0; i < perSignal; ++i) {
      checkCaughtSignal({"-add", "a.twk", "large"}, signal, randomMoment(random, timed.seconds),
                        before, after, tally);
    }
  }
  std::printf("add: %d interrupted, %d finished first, %d before the handler\n", tally.interrupted,
              tally.finished, tally.early);
  EXPECT_GT(tally.interrupted, 0) << "no signal arrived while the add was working";
}

TEST_F(Interruption, CaughtSignalsDuringARemovalLeaveTheArchiveAsBefore) {
  writeBytes("small", textContent(3000, 3));
  writeBytes("large", textContent(24 << 20, 4));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "small", "large"}).status, 0);
  const Bytes before = readBytes("a.twk");
  const RunResult timed = runTarnwick({"-kill", "a.twk", "small"});
  ASSERT_EQ(timed.status, 0);
  const Bytes after = readBytes("a.twk");

  std::mt19937 random(kSeed + 1);
  Tally tally;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int i = 0; i < (longRuns() ? 60 : 12); ++i) {
      checkCaughtSignal({"-kill", "a.twk", "small"}, signal, randomMoment(random, timed.seconds),
                        before, after, tally);
    }
  }
  std::printf("removal: %d interrupted, %d finished first, %d before the handler\n",
              tally.interrupted, tally.finished, tally.early);
}

class KilledCommands : public Interruption {
 protected:
  // Three entries complete before every killed command.
  void SetUp() override {
    Interruption::SetUp();
    for (unsigned i = 0; i < 3; ++i) {
      earlier_.push_back("e" + std::to_string(i));
      writeBytes(earlier_.back(), textContent(4000 + 3000 * i, 10 + i));
    }
    writeBytes("large", textContent(12 << 20, 20));
    writeBytes("last", textContent(6000, 21));
    std::vector<std::string> args = {"-add", "a.twk"};
    args.insert(args.end(), earlier_.begin(), earlier_.end());
    ASSERT_EQ(runTarnwick(args).status, 0);
    before_ = readBytes("a.twk");
  }

  // Every earlier entry lists and tests "...Ok!".
  void expectEarlierEntriesIntact() {
    const RunResult info = runTarnwick({"-info", "a.twk"});
    EXPECT_FALSE(contains(info.output, "currupted")) << info.output;
    for (const auto& name : earlier_)
      EXPECT_TRUE(contains(info.output, "\n" + name + " Size: ")) << info.output;
    std::vector<std::string> args = {"-test", "a.twk"};
    args.insert(args.end(), earlier_.begin(), earlier_.end());
    EXPECT_EQ(runTarnwick(args).output, allOk(earlier_));
  }

  std::vector<std::string> earlier_;
  Bytes before_;
};

TEST_F(KilledCommands, KillAtRandomMomentsOfAddsAndRemovalsLosesNoCompleteEntry) {
  const std::vector<std::string> add = {"-add", "a.twk", "large", "last"};
  const RunResult timedAdd = runTarnwick(add);
  ASSERT_EQ(timedAdd.status, 0);
  const Bytes added = readBytes("a.twk");
  const auto addedEntries = storedEntries(added);
  const Bytes largeAdded = prefix(added, addedEntries[3].nextOffset);
  const std::vector<std::string> removal = {"-kill", "a.twk", "e1"};
  const RunResult timedRemoval = runTarnwick(removal);
  ASSERT_EQ(timedRemoval.status, 0);
  const Bytes removed = readBytes("a.twk");

  std::mt19937 random(kSeed + 2);
  const int points = longRuns() ? 600 : 120;
  int damaged = 0;
  int leftTemporary = 0;
  for (int i = 0; i < points; ++i) {
    writeBytes("a.twk", before_);
    const microseconds moment = randomMoment(random, timedAdd.seconds);
    SCOPED_TRACE("add killed after " + std::to_string(moment.count()) + " us");
    const RunResult run = runTarnwick(add, RunOptions().at(moment, sendSignal(SIGKILL)));
    ASSERT_TRUE(run.status == 0 || run.status == 128 + SIGKILL) << run.status;
    expectEarlierEntriesIntact();
    const Bytes left = readBytes("a.twk");
    if (left == before_ || left == largeAdded || left == added) continue;
    // A half-written last entry: the next add refuses, "-kill" repairs.
    ++damaged;
    const auto entries = storedEntries(left);
    ASSERT_GT(entries.size(), earlier_.size());
    const RunResult refused = runTarnwick({"-add", "a.twk", "last"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, fatal("Archive is damaged, nothing added!")))
        << refused.output;
    EXPECT_EQ(readBytes("a.twk"), left);
    ASSERT_EQ(runTarnwick({"-kill", "a.twk", entries.back().name}).status, 0);
    const Bytes repaired = readBytes("a.twk");
    EXPECT_TRUE(repaired == before_ || repaired == largeAdded);
    expectEarlierEntriesIntact();
  }
  for (int i = 0; i < points; ++i) {
    writeBytes("a.twk", added);
    const microseconds moment = randomMoment(random, timedRemoval.seconds);
    SCOPED_TRACE("removal killed after " + std::to_string(moment.count()) + " us");
    const RunResult run = runTarnwick(removal, RunOptions().at(moment, sendSignal(SIGKILL)));
    ASSERT_TRUE(run.status == 0 || run.status == 128 + SIGKILL) << run.status;
    const Bytes left = readBytes("a.twk");
    EXPECT_TRUE(left == added || left == removed);
    // A killed process cannot remove its temporary file; it is never the
    // archive itself and never disturbs the next command.
    for (const auto& name : temporaryFiles(".")) {
      ++leftTemporary;
      fs::remove(name);
    }
  }
  std::printf(
      "SIGKILL: %d adds (%d left a damaged last entry, repaired by -kill), %d removals "
      "(%d left a temporary file)\n",
      points, damaged, points, leftTemporary);
}

}  // namespace
}  // namespace tarnwick::fault
