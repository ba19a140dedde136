// The kernel's copy of a removal (copy_file_range), made to fail in every
// way it can: refused (no such call, files it does not copy between, a file
// system without it), copying nothing, and failing with EIO, ENOSPC or
// EDQUOT, at the first call and at later ones. strace injects each answer.
// A refusal or a copy of nothing must give the removal it would have given
// anyway, byte for byte and line for line, through the buffer; a failure
// must leave the archive untouched and nothing behind, after the lines of
// the entries reached. A truncated archive makes a real short copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

// Empty when strace can trace the program here; otherwise why not.
std::string whyNoStrace() {
  const RunResult probe = runTarnwick({}, RunOptions().under({"strace", "-qq", "-o", "/dev/null"}));
  if (probe.status == 0) return "";
  return "strace cannot trace the program here (status " + std::to_string(probe.status) +
         "): " + probe.errors;
}

class KillCopy : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TARNWICK_SANITIZED
    GTEST_SKIP() << "injected system call answers are tested in unsanitized builds";
#endif
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    // Both large entries pack to more than the kernel copies at once with
    // this ReadBuffer (1 MiB), the small ones go through the buffer.
    writeSettings(0, 4096, 4096);
    writeBytes("base", textContent(9000, 1));
    writeBytes("big", textContent(3 << 20, 2));
    writeBytes("gone", textContent(5000, 3));
    writeBytes("big2", textContent(2500000, 4));
    writeBytes("tail", textContent(700, 5));
    ASSERT_EQ(runTarnwick({"-add", "kept.twk", "base", "big", "big2", "tail"}).status, 0);
    removed_ = readBytes("kept.twk");
    fs::remove("kept.twk");
    ASSERT_EQ(runTarnwick({"-add", "a.twk", "base", "big", "gone", "big2", "tail"}).status, 0);
    before_ = readBytes("a.twk");
    listing_ = filesUnder(".");
  }

  // -kill a.twk gone, with every copy_file_range call that `when` selects
  // answered as `answer` says; the strace log tells whether it was.
  RunResult killInjected(const std::string& answer, const std::string& when = "1+") {
    const std::string log = (dir_.path() / "strace.log").string();
    const RunResult run = runTarnwick(
        {"-kill", "a.twk", "gone"},
        RunOptions().under({"strace", "-f", "-qq", "-o", log, "-e", "trace=copy_file_range", "-e",
                            "inject=copy_file_range:" + answer + ":when=" + when}));
    injected_ = contains(test::readText(log), "(INJECTED)");
    fs::remove(log);
    return run;
  }

  void expectNothingLeft() {
    EXPECT_EQ(filesUnder("."), listing_);
    EXPECT_TRUE(temporaryFiles(".").empty());
  }

  test::TempDir dir_;
  Bytes before_;
  Bytes removed_;
  std::vector<std::string> listing_;
  bool injected_ = false;
};

const char kProcessingAll[] =
    "\nProcesing: base\nProcesing: big\nSkipping: gone\nProcesing: big2\nProcesing: tail";

TEST_F(KillCopy, WhatTheRemovalGivesWithoutInjection) {
  const RunResult run = runTarnwick({"-kill", "a.twk", "gone"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, kProcessingAll);
  EXPECT_EQ(readBytes("a.twk"), removed_);
}

struct Refusal {
  const char* answer;
  const char* when;
};

// Each way of declining, at the first call or after calls that copied.
TEST_F(KillCopy, ARefusedOrEmptyCopyGoesOnThroughTheBuffer) {
  const std::vector<Refusal> refusals = {
      {"error=ENOSYS", "1+"},     {"error=EXDEV", "1+"}, {"error=EINVAL", "1+"},
      {"error=EOPNOTSUPP", "1+"}, {"error=EPERM", "1+"}, {"error=EXDEV", "2+"},
      {"error=EINVAL", "3+"},     {"retval=0", "1+"},    {"retval=0", "2"},
      {"retval=0", "3"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.answer) + " when=" + refusal.when);
    writeBytes("a.twk", before_);
    const RunResult run = killInjected(refusal.answer, refusal.when);
    ASSERT_TRUE(injected_) << "no copy_file_range call was answered";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, kProcessingAll);
    EXPECT_EQ(readBytes("a.twk"), removed_);
    EXPECT_TRUE(temporaryFiles(".").empty());
  }
}

struct Failure {
  const char* answer;
  const char* when;
  const char* message;
  const char* linesBefore;  // the lines printed before the message
};

TEST_F(KillCopy, AFailedCopyLeavesTheArchiveUntouchedAndNothingBehind) {
  const std::vector<Failure> failures = {
      {"error=EIO", "1", "Unable to read Archive file!", "\nProcesing: base\nProcesing: big"},
      {"error=EIO", "3", "Unable to read Archive file!",
       "\nProcesing: base\nProcesing: big\nSkipping: gone"
       "\nProcesing: big2"},
      {"error=ENOSPC", "1", "Unable to write temporary file!", "\nProcesing: base\nProcesing: big"},
      {"error=ENOSPC", "2", "Unable to write temporary file!", "\nProcesing: base\nProcesing: big"},
      {"error=EDQUOT", "3", "Unable to write temporary file!",
       "\nProcesing: base\nProcesing: big\nSkipping: gone\nProcesing: big2"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(std::string(failure.answer) + " when=" + failure.when);
    writeBytes("a.twk", before_);
    const RunResult run = killInjected(failure.answer, failure.when);
    ASSERT_TRUE(injected_) << "no copy_file_range call was answered";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failure.linesBefore + fatal(failure.message));
    EXPECT_EQ(readBytes("a.twk"), before_);
    expectNothingLeft();
  }
}

// The archive ends inside the last entry's packed data: the kernel copies
// what there is and then nothing, and the buffer finds the short read.
TEST_F(KillCopy, ACopyCutShortByTheArchiveEndIsReported) {
  const std::vector<StoredEntry> entries = storedEntries(before_);
  ASSERT_EQ(entries.size(), 5u);
  const StoredEntry& big2 = entries[3];
  const Bytes truncated =
      prefix(before_, big2.dataOffset + (big2.nextOffset - big2.dataOffset) / 2);
  writeBytes("a.twk", truncated);
  const std::string log = (dir_.path() / "strace.log").string();
  const RunResult run = runTarnwick(
      {"-kill", "a.twk", "base"},
      RunOptions().under({"strace", "-f", "-qq", "-o", log, "-e", "trace=copy_file_range"}));
  const std::string calls = test::readText(log);
  fs::remove(log);
  EXPECT_TRUE(contains(calls, ") = 0\n")) << "the kernel's copy never came up short:\n" << calls;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "\nSkipping: base\nProcesing: big\nProcesing: gone\nProcesing: big2" +
                            fatal("Unable to read Archive file!"));
  EXPECT_EQ(readBytes("a.twk"), truncated);
  EXPECT_TRUE(temporaryFiles(".").empty());
}

}  // namespace
}  // namespace tarnwick::fault
