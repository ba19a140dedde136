// Sources that are not regular files: a directory, a device, a socket, a
// FIFO with or without a writer. Each is refused by name without being read or waited
// on, and the names after it are still added. A termination signal that
// arrives while such a source is being looked at ends the command at once,
// with the files before it kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>

#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/traced_run.h"

namespace tarnwick::fault {
namespace {

const std::string kAdded = "\nReading Complete.\nPacking Complete.";
const std::string kNotRegular = "Source is not a regular file!";

class SpecialSource : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    writeBytes("one", textContent(20000, 1));
    writeBytes("three", textContent(30000, 3));
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
  }
  test::TempDir dir_;
};

TEST_F(SpecialSource, EachIsRefusedByNameAndTheRestAdded) {
  fs::create_directory("dir");
  bindSocket("socket");
  for (const std::string name : {"dir", "/dev/null", "fifo", "socket"}) {
    SCOPED_TRACE(name);
    fs::remove("a.twk");
    const RunResult run =
        runTarnwick({"-add", "a.twk", "one", name, "three"}, RunOptions().timeout(20));
    ASSERT_FALSE(run.timedOut) << "the add waited on its source";
    EXPECT_EQ(run.output, kAdded + fatalAbout(name, kNotRegular) + kAdded);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(runTarnwick({"-test", "a.twk"}).output,
              "\nTesting: [one]...Ok!\nTesting: [three]...Ok!");
  }
}

struct FifoCase {
  int signal;
  bool writerPresent;  // another process holds the FIFO open for writing, silent
};

void PrintTo(const FifoCase& c, std::ostream* out) {
  *out << strsignal(c.signal) << (c.writerPresent ? ", silent writer" : ", no writer");
}

class FifoSource : public SpecialSource, public ::testing::WithParamInterface<FifoCase> {};

// The signal is sent while the add looks at the FIFO it has just opened.
TEST_P(FifoSource, TerminationSignalEndsTheCommandKeepingEarlierFiles) {
  TARNWICK_SKIP_UNLESS_TRACING_PERMITTED();
  const FifoCase& c = GetParam();
  const int writer = c.writerPresent ? open("fifo", O_RDWR) : -1;
  const TracedResult traced = runStoppedAt(
      {"-add", "a.twk", "one", "fifo", "three"}, "", {SYS_newfstatat, "/fifo", 1},
      [&](pid_t pid) { kill(pid, c.signal); }, 20);
  if (writer >= 0) close(writer);
  ASSERT_FALSE(traced.run.timedOut) << "the add waited on the FIFO";
  ASSERT_TRUE(traced.stopped) << "the add never looked at the FIFO";
  EXPECT_EQ(traced.run.status, 128 + c.signal);
  EXPECT_EQ(traced.run.output,
            kAdded + fatalAbout("fifo", kNotRegular) + fatal("Interrupted by a signal!"));
  EXPECT_EQ(runTarnwick({"-test", "a.twk"}).output, "\nTesting: [one]...Ok!");
}

INSTANTIATE_TEST_SUITE_P(Signals, FifoSource,
                         ::testing::Values(FifoCase{SIGINT, false}, FifoCase{SIGTERM, false},
                                           FifoCase{SIGHUP, false}, FifoCase{SIGINT, true},
                                           FifoCase{SIGTERM, true}, FifoCase{SIGHUP, true}),
                         [](const auto& param) { return std::to_string(param.index); });

}  // namespace
}  // namespace tarnwick::fault
