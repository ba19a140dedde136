// Things that happen at the same time as a command: other removals and
// adds on other archives of the same directory (each command's temporary
// file must be its own), and a second command on the same archive, which
// must wait for the first: whatever the timing, the two end exactly as if
// they had been run one after the other, in one order or the other.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/traced_run.h"

namespace tarnwick::fault {
namespace {

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { writeSettings(0, 4096, 4096); }

  // An archive of `count` entries named prefix0, prefix1, ...
  Bytes makeArchive(const std::string& prefix, int count, std::size_t size) {
    std::vector<std::string> args = {"-add", prefix + ".twk"};
    for (int i = 0; i < count; ++i) {
      args.push_back(prefix + std::to_string(i));
      writeBytes(args.back(), textContent(size + 977 * i, static_cast<unsigned>(prefix[0] + i)));
    }
    EXPECT_EQ(runTarnwick(args).status, 0);
    Bytes archive = readBytes(prefix + ".twk");
    fs::remove(prefix + ".twk");
    return archive;
  }

  test::TempDir dir_;
};

// Runs both commands at once and returns both results.
std::pair<RunResult, RunResult> together(const std::vector<std::string>& first,
                                         const std::vector<std::string>& second) {
  RunResult one;
  std::thread other([&] { one = runTarnwick(first); });
  RunResult two = runTarnwick(second);
  other.join();
  return {one, two};
}

TEST_F(Concurrency, SimultaneousRemovalsFromArchivesOfOneDirectory) {
  const Bytes x = makeArchive("x", 4, 30000);
  const Bytes y = makeArchive("y", 4, 25000);
  writeBytes("x.twk", x);
  writeBytes("y.twk", y);
  ASSERT_EQ(runTarnwick({"-kill", "x.twk", "x1"}).status, 0);
  ASSERT_EQ(runTarnwick({"-kill", "y.twk", "y2", "y0"}).status, 0);
  const Bytes xRemoved = readBytes("x.twk");
  const Bytes yRemoved = readBytes("y.twk");
  const auto listing = filesUnder(".");

  const int pairs = longRuns() ? 1000 : 200;
  for (int i = 0; i < pairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    writeBytes("x.twk", x);
    writeBytes("y.twk", y);
    const auto [first, second] = together({"-kill", "x.twk", "x1"}, {"-kill", "y.twk", "y2", "y0"});
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(second.status, 0) << second.output;
    ASSERT_EQ(readBytes("x.twk"), xRemoved);
    ASSERT_EQ(readBytes("y.twk"), yRemoved);
    ASSERT_EQ(filesUnder("."), listing);
  }
}

TEST_F(Concurrency, RemovalRacingAnAddOnAnotherArchive) {
  const Bytes x = makeArchive("x", 4, 30000);
  const Bytes y = makeArchive("y", 2, 25000);
  writeBytes("z", textContent(200000, 5));
  writeBytes("x.twk", x);
  writeBytes("y.twk", y);
  ASSERT_EQ(runTarnwick({"-kill", "x.twk", "x3"}).status, 0);
  ASSERT_EQ(runTarnwick({"-add", "y.twk", "z"}).status, 0);
  const Bytes xRemoved = readBytes("x.twk");
  const Bytes yAdded = readBytes("y.twk");
  const auto listing = filesUnder(".");

  for (int i = 0; i < (longRuns() ? 1000 : 200); ++i) {
    SCOPED_TRACE("race " + std::to_string(i));
    writeBytes("x.twk", x);
    writeBytes("y.twk", y);
    const auto [removal, add] = together({"-kill", "x.twk", "x3"}, {"-add", "y.twk", "z"});
    ASSERT_EQ(removal.status, 0) << removal.output;
    ASSERT_EQ(add.status, 0) << add.output;
    ASSERT_EQ(readBytes("x.twk"), xRemoved);
    ASSERT_EQ(readBytes("y.twk"), yAdded);
    ASSERT_EQ(filesUnder("."), listing);
  }
}

// Two commands on one archive.
struct SharedArchivePair {
  const char* label;
  std::vector<std::string> first;
  std::vector<std::string> second;
};

void PrintTo(const SharedArchivePair& pair, std::ostream* out) {
  *out << pair.label;
}

const SharedArchivePair kPairs[] = {
    {"add and add", {"-add", "a.twk", "z"}, {"-add", "a.twk", "w"}},
    {"removal and removal", {"-kill", "a.twk", "a1"}, {"-kill", "a.twk", "a2"}},
    {"add and removal", {"-add", "a.twk", "z"}, {"-kill", "a.twk", "a1"}},
    {"add and test", {"-add", "a.twk", "z"}, {"-test", "a.twk"}},
    {"add and listing", {"-add", "a.twk", "z"}, {"-info", "a.twk"}},
    {"removal and test", {"-kill", "a.twk", "a1"}, {"-test", "a.twk"}},
};

// What running the pair one after the other gives, in one order.
struct SerialOutcome {
  RunResult first;
  RunResult second;
  Bytes archive;
};

class OneArchive : public Concurrency, public ::testing::WithParamInterface<SharedArchivePair> {
 protected:
  void SetUp() override {
    Concurrency::SetUp();
    start_ = makeArchive("a", 4, 150000);
    writeBytes("z", textContent(400000, 11));
    writeBytes("w", textContent(300000, 12));
    const SharedArchivePair& pair = GetParam();
    firstThenSecond_ = serially(pair.first, pair.second);
    secondThenFirst_ = serially(pair.second, pair.first);
    std::swap(secondThenFirst_.first, secondThenFirst_.second);
    for (const SerialOutcome* serial : {&firstThenSecond_, &secondThenFirst_}) {
      ASSERT_EQ(serial->first.status, 0) << serial->first.output;
      ASSERT_EQ(serial->second.status, 0) << serial->second.output;
      writeBytes("a.twk", serial->archive);
      const RunResult test = runTarnwick({"-test", "a.twk"});
      ASSERT_EQ(test.status, 0);
      ASSERT_EQ(countOf(test.output, kOk), storedEntries(serial->archive).size()) << test.output;
    }
    listing_ = filesUnder(".");
  }

  SerialOutcome serially(const std::vector<std::string>& one, const std::vector<std::string>& two) {
    writeBytes("a.twk", start_);
    SerialOutcome outcome;
    outcome.first = runTarnwick(one);
    outcome.second = runTarnwick(two);
    outcome.archive = readBytes("a.twk");
    return outcome;
  }

  // Both ended as in one of the serial orders: same statuses, same console
  // text, same archive bytes, nothing left behind.
  void expectSerialOutcome(const RunResult& first, const RunResult& second) {
    const Bytes archive = readBytes("a.twk");
    const auto same = [&](const SerialOutcome& serial) {
      return first.status == serial.first.status && second.status == serial.second.status &&
             first.output == serial.first.output && second.output == serial.second.output &&
             archive == serial.archive;
    };
    EXPECT_TRUE(same(firstThenSecond_) || same(secondThenFirst_))
        << "not the result of either order:\n"
        << first.status << first.output << "\n"
        << second.status << second.output;
    EXPECT_EQ(filesUnder("."), listing_);
  }

  // Starts the pair at once `runs` times; each time both must end as in
  // one of the serial orders.
  void race(int runs) {
    const SharedArchivePair& pair = GetParam();
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      writeBytes("a.twk", start_);
      const auto [first, second] = together(pair.first, pair.second);
      ASSERT_FALSE(first.timedOut || second.timedOut);
      expectSerialOutcome(first, second);
      if (HasFailure()) return;
    }
  }

  Bytes start_;
  SerialOutcome firstThenSecond_;
  SerialOutcome secondThenFirst_;
  std::vector<std::string> listing_;
};

// That the second command waits is proved below, deterministically; these
// few races check that nothing else in the commands depends on timing.
TEST_P(OneArchive, RunAtOnceTheyEndAsOneAfterTheOther) {
  race(5);
}

// The same, hundreds of times, to catch what a rare interleaving breaks:
// label "long", and only with TARNWICK_FAULT_LONG set.
TEST_P(OneArchive, RunAtOnceManyTimesTheyEndAsOneAfterTheOther) {
  if (!longRuns()) GTEST_SKIP() << "hundreds of races: run with TARNWICK_FAULT_LONG=1";
  race(1000);
}

// A process of `pid` waits for a lock (the kernel lists it behind "->").
bool waitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string mark = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (contains(line, "->") && contains(line, mark)) return true;
  }
  return false;
}

// Proves the wait: the first command is stopped while it holds the lock
// (as it reads the archive), the second is started and must be seen
// blocked on the lock; then the first goes on. Both orders of the pair.
TEST_P(OneArchive, SecondCommandWaitsForTheFirst) {
  TARNWICK_SKIP_UNLESS_TRACING_PERMITTED();
  const SharedArchivePair& pair = GetParam();
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "second pair member first" : "first pair member first");
    const auto& holder = reversed ? pair.second : pair.first;
    const auto& waiter = reversed ? pair.first : pair.second;
    writeBytes("a.twk", start_);
    RunResult waited;
    std::atomic<pid_t> waiterPid = 0;
    bool sawWait = false;
    std::thread second;
    const TracedResult held = runStoppedAt(holder, "", {SYS_read, "/a.twk", 1}, [&](pid_t) {
      second = std::thread([&] {
        waited = runTarnwick(waiter, RunOptions().at(std::chrono::microseconds(0),
                                                     [&](pid_t pid) { waiterPid = pid; }));
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!sawWait && std::chrono::steady_clock::now() < deadline) {
        sawWait = waiterPid != 0 && waitsForLock(waiterPid);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    second.join();
    ASSERT_TRUE(held.stopped);
    EXPECT_TRUE(sawWait) << "the second command never waited for the lock";
    const SerialOutcome& serial = reversed ? secondThenFirst_ : firstThenSecond_;
    const RunResult& holderRun = held.run;
    EXPECT_EQ(holderRun.output, reversed ? serial.second.output : serial.first.output);
    EXPECT_EQ(waited.output, reversed ? serial.first.output : serial.second.output);
    EXPECT_EQ(holderRun.status, 0);
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(readBytes("a.twk"), serial.archive);
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, OneArchive, ::testing::ValuesIn(kPairs),
                         [](const auto& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace tarnwick::fault
