// Things that happen at the same time as a command: other removals and
// adds on other archives of the same directory (each command's temporary
// file must be its own), and a source file that grows or shrinks while it
// is being added (never an entry that tests "...Ok!" with bytes other than
// those of the file as measured; a change the add notices is reported and
// leaves the archive as it was).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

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

struct SourceChange {
  const char* label;
  std::function<void(const std::string& path)> apply;
  std::function<Bytes(const Bytes& original)> result;  // the file's bytes afterwards
};

// Names the case in test listings.
void PrintTo(const SourceChange& change, std::ostream* out) {
  *out << change.label;
}

void appendTo(const std::string& path, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class ChangingSource : public Concurrency, public ::testing::WithParamInterface<SourceChange> {};

TEST_P(ChangingSource, NeverStoresOtherBytesThanMeasuredAsIntact) {
  const SourceChange& change = GetParam();
  writeBytes("base", textContent(5000, 1));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
  const Bytes before = readBytes("a.twk");
  const Bytes original = textContent(32 << 20, 2);
  const Bytes changed = change.result(original);
  writeBytes("source", original);
  const RunResult timed = runTarnwick({"-add", "a.twk", "source"});
  ASSERT_EQ(timed.status, 0);

  std::mt19937 random(7);
  int stored = 0;
  int reported = 0;
  for (int i = 0; i < (longRuns() ? 60 : 15); ++i) {
    writeBytes("a.twk", before);
    writeBytes("source", original);
    const auto moment = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(timed.seconds * 1e6))(random));
    SCOPED_TRACE(std::string(change.label) + " after " + std::to_string(moment.count()) + " us");
    const RunResult run =
        runTarnwick({"-add", "a.twk", "source"},
                    RunOptions().at(moment, [&](pid_t) { change.apply("source"); }));
    ASSERT_TRUE(ranCommand(run));
    if (run.status == 0) {
      ++stored;
      EXPECT_TRUE(contains(run.output, kPackingComplete));
      const RunResult test = runTarnwick({"-test", "a.twk", "source"});
      const bool ok = test.output == "\nTesting: [source]...Ok!";
      fs::create_directory("out");
      runTarnwick({"-extract", "../a.twk", "source"}, RunOptions().in("out"));
      const Bytes extracted = readBytes("out/source");
      fs::remove_all("out");
      EXPECT_TRUE(ok) << "a stored entry that does not test intact: " << test.output;
      if (ok) {
        EXPECT_TRUE(extracted == original || extracted == changed);
      }
    } else {
      ++reported;
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(contains(run.output, fatal("Source file changed while reading!"))) << run.output;
      EXPECT_EQ(readBytes("a.twk"), before);
    }
  }
  std::printf("%s: %d stored intact, %d reported\n", change.label, stored, reported);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangingSource,
    ::testing::Values(
        SourceChange{"appended",
                     [](const std::string& path) { appendTo(path, textContent(1 << 20, 3)); },
                     [](const Bytes& original) {
                       Bytes bytes = original;
                       const Bytes tail = textContent(1 << 20, 3);
                       bytes.insert(bytes.end(), tail.begin(), tail.end());
                       return bytes;
                     }},
        SourceChange{"truncated to half",
                     [](const std::string& path) { (void)truncate(path.c_str(), 16 << 20); },
                     [](const Bytes& original) { return prefix(original, 16 << 20); }},
        SourceChange{"truncated to nothing",
                     [](const std::string& path) { (void)truncate(path.c_str(), 0); },
                     [](const Bytes&) { return Bytes{}; }},
        // Same size, other bytes: not a change of length, but the CF value
        // must still keep the entry from testing intact.
        SourceChange{"rewritten in place",
                     [](const std::string& path) {
                       const Bytes other = textContent(32 << 20, 4);
                       const int fd = open(path.c_str(), O_WRONLY);
                       (void)pwrite(fd, other.data(), other.size(), 0);
                       close(fd);
                     },
                     [](const Bytes&) { return textContent(32 << 20, 4); }}),
    [](const auto& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace tarnwick::fault
