// A source changed while it is being added, at exact moments of both
// passes: the add is stopped as it enters a chosen read of the source (or
// the write of the header, or the source's close), the file is changed in
// place while the process stands still, and the add goes on. Every change
// that reaches the stored bytes must withdraw the entry with "Source file
// changed while reading!" and leave the archive as it was; a change that
// both passes saw the same way (or neither) gives an entry that holds
// exactly the file as the passes read it. With CF values and without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/traced_run.h"

namespace tarnwick::fault {
namespace {

constexpr std::size_t kChunk = 4096;            // ReadBuffer 1024 words
constexpr std::size_t kReads = 16;              // reads per pass
constexpr std::size_t kSize = kChunk * kReads;  // the source

enum class Region { whole, head, tail, none };
enum class Expect { reported, storedAsBefore, storedAsNow };

struct Change {
  const char* label;
  StopPoint stop;
  Region region;          // which bytes are replaced by others
  std::size_t at;         // head ends / tail starts here
  bool truncate = false;  // cut the file to `at` bytes instead
  bool append = false;    // append a chunk instead
  Expect expect;
};

StopPoint sourceRead(int count) {
  return {SYS_read, "/source", count};
}

// Offset at which read number k (from 1) of the first pass, or k - kReads
// of the second, starts.
constexpr std::size_t readStart(std::size_t k) {
  return (k - 1) % kReads * kChunk;
}

const Change kChanges[] = {
    {"first pass, before its first read", sourceRead(1), Region::whole, 0, false, false,
     Expect::storedAsNow},
    {"first pass, halfway, all bytes", sourceRead(9), Region::whole, 0, false, false,
     Expect::reported},
    {"first pass, halfway, bytes already read", sourceRead(9), Region::head, readStart(9), false,
     false, Expect::reported},
    {"first pass, halfway, bytes not yet read", sourceRead(9), Region::tail, readStart(9), false,
     false, Expect::storedAsNow},
    {"first pass, before its last read", sourceRead(16), Region::whole, 0, false, false,
     Expect::reported},
    {"first pass, halfway, cut to half", sourceRead(9), Region::none, kSize / 2, true, false,
     Expect::reported},
    {"first pass, halfway, grown", sourceRead(9), Region::none, 0, false, true,
     Expect::storedAsBefore},
    {"between the passes (header being written)",
     {SYS_write, "/a.twk", 1},
     Region::whole,
     0,
     false,
     false,
     Expect::reported},
    {"second pass, before its first read", sourceRead(17), Region::whole, 0, false, false,
     Expect::reported},
    {"second pass, halfway, bytes not yet read", sourceRead(25), Region::tail, readStart(25), false,
     false, Expect::reported},
    {"second pass, halfway, bytes already read", sourceRead(25), Region::head, readStart(25), false,
     false, Expect::storedAsBefore},
    {"second pass, before its last read", sourceRead(32), Region::whole, 0, false, false,
     Expect::reported},
    {"second pass, halfway, cut to half", sourceRead(25), Region::none, kSize / 2, true, false,
     Expect::reported},
    {"second pass, halfway, grown", sourceRead(25), Region::none, 0, false, true,
     Expect::storedAsBefore},
    {"after the second pass (source being closed)",
     {SYS_close, "/source", 1},
     Region::whole,
     0,
     false,
     false,
     Expect::storedAsBefore},
};

void overwrite(const std::string& path, std::size_t from, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(from)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Applies the change to the stopped process's source.
void apply(const Change& change, const std::string& path) {
  const Bytes other = textContent(kSize, 99);
  if (change.truncate) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(change.at)), 0);
  } else if (change.append) {
    const Bytes tail = textContent(kChunk, 98);
    overwrite(path, kSize, tail);
  } else if (change.region == Region::whole) {
    overwrite(path, 0, other);
  } else if (change.region == Region::head) {
    overwrite(path, 0, prefix(other, static_cast<std::int64_t>(change.at)));
  } else if (change.region == Region::tail) {
    overwrite(path, change.at,
              Bytes(other.begin() + static_cast<std::ptrdiff_t>(change.at), other.end()));
  }
}

struct Case {
  Change change;
  int skipCF;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.change.label << (c.skipCF != 0 ? ", no CF value" : ", CF value");
}

class ChangedWhileAdded : public ::testing::TestWithParam<Case> {
 protected:
  test::TempDir dir_;
};

TEST_P(ChangedWhileAdded, NeverStoresOtherBytesThanThePassesRead) {
  TARNWICK_SKIP_UNLESS_TRACING_PERMITTED();
  const Case& c = GetParam();
  writeSettings(c.skipCF, static_cast<int>(kChunk / 4), 1024);
  writeBytes("base", textContent(5000, 1));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
  const Bytes before = readBytes("a.twk");
  const Bytes original = textContent(kSize, 2);
  writeBytes("source", original);
  const std::string source = (dir_.path() / "source").string();

  const TracedResult traced = runStoppedAt({"-add", "a.twk", "source"}, "", c.change.stop,
                                           [&](pid_t) { apply(c.change, source); });
  ASSERT_TRUE(traced.stopped) << "the add never reached the moment of the change";
  const RunResult& run = traced.run;
  const Bytes now = readBytes("source");
  if (c.change.expect == Expect::reported) {
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.ends_with(fatalAbout("source", "Source file changed while reading!")))
        << run.output;
    EXPECT_EQ(countOf(run.output, kFatalMark), 1u) << run.output;
    EXPECT_FALSE(contains(run.output, kPackingComplete)) << run.output;
    EXPECT_EQ(readBytes("a.twk"), before);
    return;
  }
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "\nReading Complete.\nPacking Complete.");
  fs::create_directory("out");
  const RunResult extract = runTarnwick({"-extract", "../a.twk", "source"}, RunOptions().in("out"));
  EXPECT_EQ(extract.status, 0) << extract.output;
  const Bytes stored = readBytes("out/source");
  EXPECT_TRUE(stored == (c.change.expect == Expect::storedAsNow ? now : original))
      << "the entry holds bytes that neither pass read";
  if (c.skipCF == 0) {
    EXPECT_EQ(runTarnwick({"-test", "a.twk", "source"}).output, "\nTesting: [source]...Ok!");
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Change& change : kChanges) {
    cases.push_back({change, 0});
    cases.push_back({change, 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, ChangedWhileAdded, ::testing::ValuesIn(allCases()),
                         [](const auto& param) { return std::to_string(param.index); });

// A source taken in by one read is packed from that read's bytes: a change
// between the passes cannot reach the entry, whatever it is.
TEST(ChangedWhileAddedSmall, SourceOfOneReadIsStoredAsRead) {
  TARNWICK_SKIP_UNLESS_TRACING_PERMITTED();
  test::TempDir dir;
  writeSettings(0, 4096, 4096);
  const Bytes original = textContent(3000, 3);
  writeBytes("source", original);
  const std::string source = (dir.path() / "source").string();
  const TracedResult traced =
      runStoppedAt({"-add", "a.twk", "source"}, "", {SYS_write, "/a.twk", 1},
                   [&](pid_t) { overwrite(source, 0, textContent(3000, 4)); });
  ASSERT_TRUE(traced.stopped);
  EXPECT_EQ(traced.run.status, 0) << traced.run.output;
  fs::create_directory("out");
  runTarnwick({"-extract", "../a.twk", "source"}, RunOptions().in("out"));
  EXPECT_EQ(readBytes("out/source"), original);
  EXPECT_EQ(runTarnwick({"-test", "a.twk"}).output, "\nTesting: [source]...Ok!");
}

}  // namespace
}  // namespace tarnwick::fault
