// What stands at an extraction's output path before the command: a user's
// file there is replaced only by a complete extraction, which takes its
// permission bits (and, where the process may set them, its owner and
// group); a failed write or a termination signal leaves it exactly as it
// was, and a file the user could not open for writing is refused and left
// alone. Nothing is left behind beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

const std::string kUsersText = "the user's own text, not to be lost\n";

struct FileState {
  Bytes bytes;
  unsigned mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", owner "
       << state.owner << ":" << state.group;
}

FileState stateOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {readBytes(path), status.st_mode & 07777U, status.st_uid, status.st_gid};
}

class ExtractionOutput : public UserEnvironment {
 protected:
  // An archive holding "one" (of `size` bytes), and then the user's own
  // file "one", of other content and the given mode, in its place.
  void storeAndReplace(std::size_t size, mode_t mode) {
    writeSettings(0, 4096, 4096);
    stored_ = textContent(size, 7);
    writeUserFile("one", stored_);
    ASSERT_EQ(run({"-add", "a.twk", "one"}).status, 0);
    writeUserFile("one", kUsersText);
    ASSERT_EQ(::chmod("one", mode), 0);
    before_ = stateOf("one");
  }

  Bytes stored_;
  FileState before_;
};

TEST_F(ExtractionOutput, FailedWriteLeavesTheUsersFileAsItWas) {
  storeAndReplace(300000, 0640);
  for (const long limit : {0L, 4096L, 65536L, 200000L}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    const RunResult run = this->run({"-extract", "a.twk"}, RunOptions().limitFileSize(limit));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "\nUnpacking: [one]" + fatal("Unable to write to file!"));
    EXPECT_EQ(stateOf("one"), before_);
    EXPECT_TRUE(temporaryFiles(".").empty());
  }
}

class ReplacedMode : public ExtractionOutput, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ReplacedMode, ExtractedFileKeepsThePermissionBits) {
  storeAndReplace(5000, GetParam());
  const RunResult run = this->run({"-extract", "a.twk", "one"});
  EXPECT_EQ(run.status, 0) << run.output;
  const FileState after = stateOf("one");
  EXPECT_EQ(after.bytes, stored_);
  EXPECT_EQ(after.mode, before_.mode);
  EXPECT_EQ(after.owner, before_.owner);
  EXPECT_TRUE(temporaryFiles(".").empty());
}

// Private, group-readable, executable, and the setgid bit of a shared tool.
INSTANTIATE_TEST_SUITE_P(UserShell, ReplacedMode, ::testing::Values(0600, 0640, 0750, 02755),
                         [](const auto& test) { return std::to_string(test.param); });

TEST_F(ExtractionOutput, FileTheUserMayNotWriteIsRefusedAndLeftAlone) {
  storeAndReplace(5000, 0444);
  const RunResult run = this->run({"-extract", "a.twk", "one"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\nUnpacking: [one]" + fatal("Unable to write to file!"));
  EXPECT_EQ(stateOf("one"), before_);
  EXPECT_TRUE(temporaryFiles(".").empty());
}

// Root may set any owner: the extracted file keeps the replaced file's
// owner and group, not root's.
TEST_F(ExtractionOutput, ReplacedFileOfAnotherUserKeepsItsOwnerWherePermitted) {
  if (!asRoot()) GTEST_SKIP() << "needs root to give a file another owner";
  storeAndReplace(5000, 0640);
  ASSERT_EQ(::chown("one", 4321, 4322), 0);
  before_ = stateOf("one");
  const RunResult run = runTarnwick({"-extract", "a.twk", "one"});
  EXPECT_EQ(run.status, 0) << run.output;
  const FileState after = stateOf("one");
  EXPECT_EQ(after.bytes, stored_);
  EXPECT_EQ(after.mode, before_.mode);
  EXPECT_EQ(after.owner, 4321U);
  EXPECT_EQ(after.group, 4322U);
}

// Sends the signal once the extraction has its temporary file open (it
// has no name where the file system allows), `delay` later: the signal
// then arrives while the extraction is writing (or after it has ended,
// when the delay outlasts it). Waiting for the file gives up after
// `patience`.
std::function<void(pid_t)> signalWhileWriting(int signal, microseconds delay,
                                              std::chrono::duration<double> patience) {
  return [signal, delay, patience](pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (openTemporarySize(pid) < 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(microseconds(200));
    std::this_thread::sleep_for(delay);
    kill(pid, signal);
  };
}

// A signal at a random moment of a long extraction: the process ends by
// it, and the path holds either the user's file or the complete
// extraction, never a part of it.
TEST_F(ExtractionOutput, TerminationSignalLeavesTheUsersFileAsItWas) {
  storeAndReplace(24 << 20, 0600);
  const RunResult timed = run({"-extract", "a.twk", "one"});
  ASSERT_EQ(timed.status, 0);
  FileState complete = before_;
  complete.bytes = stored_;

  std::mt19937 random(20261226);
  std::uniform_real_distribution<double> moment(0, timed.seconds);
  const std::chrono::duration<double> patience(timed.seconds + 1);
  int duringWork = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (int i = 0; i < (longRuns() ? 30 : 6); ++i) {
      writeUserFile("one", kUsersText);
      ASSERT_EQ(::chmod("one", 0600), 0);
      const auto delay = microseconds(static_cast<long>(moment(random) * 1e6));
      const RunResult run =
          this->run({"-extract", "a.twk", "one"},
                    RunOptions().at(microseconds(0), signalWhileWriting(signal, delay, patience)));
      SCOPED_TRACE("signal " + std::to_string(signal) + " " + std::to_string(delay.count()) +
                   " us into the writing");
      ASSERT_FALSE(run.timedOut);
      EXPECT_TRUE(run.status == 0 || run.status == 128 + signal) << run.status;
      const FileState after = stateOf("one");
      EXPECT_TRUE(after == before_ || after == complete) << ::testing::PrintToString(after);
      EXPECT_TRUE(temporaryFiles(".").empty());
      if (run.status == 128 + signal && after == before_) ++duringWork;
    }
  }
  std::printf("%d signals arrived while the extraction was writing\n", duringWork);
  EXPECT_GT(duringWork, 0) << "no signal arrived while the extraction was writing";
}

}  // namespace
}  // namespace tarnwick::fault
