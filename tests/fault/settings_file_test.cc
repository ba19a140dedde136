// "-config" and "-default" replace "Tarnwick.cfg" as a whole: a symbolic link
// of that name is replaced, never written through, and a write that fails
// (a directory the user may not write, a file-size limit) keeps the
// settings stored before and leaves no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

// Three little-endian 32-bit values: 0, then 4096 twice (bytes 0, 0x10, 0, 0 are 0x1000).
const Bytes kDefaultBytes = {0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0};
// The same layout holding 1, 8 and 16, as skipCF=Y, R=8 and W=16 store them.
const Bytes kConfiguredBytes = {1, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0};

struct SettingsCommand {
  std::vector<std::string> args;
  // A reference, so the bytes named here must outlive the table; the constants above do.
  const Bytes& stored;
};

const std::vector<SettingsCommand> kCommands = {
    {{"-default"}, kDefaultBytes},
    {{"-config", "skipCF=Y", "R=8", "W=16"}, kConfiguredBytes},
};

class SettingsFile : public UserEnvironment {};

TEST_F(SettingsFile, ASymbolicLinkIsReplacedNotWrittenThrough) {
  for (const auto& command : kCommands) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(command.args[0] + (dangling ? ", dangling link" : ", link to a file"));
      // Each round leaves a regular file under this name, and create_symlink fails on a name that
      // exists. Removing a link does not touch its target.
      fs::remove("Tarnwick.cfg");
      fs::remove("target");
      if (!dangling) writeUserFile("target", std::string("precious bytes"));
      fs::create_symlink("target", "Tarnwick.cfg");
      const RunResult ran = run(command.args);
      EXPECT_EQ(ran.output, "");
      EXPECT_EQ(ran.status, 0);
      // Checked apart from the contents, because reading through a surviving link could show the
      // right bytes too.
      EXPECT_FALSE(fs::is_symlink("Tarnwick.cfg"));
      EXPECT_EQ(readBytes("Tarnwick.cfg"), command.stored);
      if (dangling) {
        // A write through the dangling link would have created its target.
        EXPECT_FALSE(fs::exists("target"));
      } else {
        EXPECT_EQ(test::readText("target"), "precious bytes");
      }
      EXPECT_TRUE(temporaryFiles(".").empty());
    }
  }
}

TEST_F(SettingsFile, TheReplacementKeepsThePermissionsOfTheOldFile) {
  // Starts from other values than the defaults, so that the contents show the file was really
  // replaced.
  writeUserFile("Tarnwick.cfg", kConfiguredBytes);
  fs::permissions("Tarnwick.cfg", fs::perms(0640));
  ASSERT_EQ(run({"-default"}).status, 0);
  EXPECT_EQ(readBytes("Tarnwick.cfg"), kDefaultBytes);
  EXPECT_EQ(fs::status("Tarnwick.cfg").permissions(), fs::perms(0640));
}

struct FailedWrite {
  const char* label;
  bool readOnlyDirectory;
  long fileSizeLimit;  // -1 = none
};

// The stored settings take 12 bytes: a limit of 0 stops the first byte, a limit of 5 lets only
// part of them out.
const std::vector<FailedWrite> kFailures = {
    {"directory the user may not write", true, -1},
    {"file-size limit of 0 bytes", false, 0},
    {"file-size limit inside the file", false, 5},
};

TEST_F(SettingsFile, AFailedWriteKeepsTheStoredSettings) {
  // Values 0, 4 and 5 match neither command's result, so any replacement shows.
  const Bytes stored = {0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
  writeUserFile("Tarnwick.cfg", stored);
  const auto listing = filesUnder(".");
  for (const auto& failure : kFailures) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(failure.label) + ", " + command.args[0]);
      if (failure.readOnlyDirectory) fs::permissions(".", fs::perms(0555));
      const RunResult ran = run(command.args, RunOptions().limitFileSize(failure.fileSizeLimit));
      // Restored before any check can leave the test, so that later rounds and the cleanup can
      // write here again.
      fs::permissions(".", fs::perms(0755));
      // Only a user other than root is excused; for root a success goes on to fail the checks
      // below.
      if (ran.status == 0 && failure.readOnlyDirectory && !asRoot()) {
        GTEST_SKIP() << "this user may write a read-only directory; cannot provoke the failure";
      }
      ASSERT_TRUE(ranCommand(ran)) << "ended by signal " << ran.status - 128;
      EXPECT_EQ(ran.output, fatal("Unable to write configuration"));
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(readBytes("Tarnwick.cfg"), stored);
      EXPECT_EQ(filesUnder("."), listing);
    }
  }
}

}  // namespace
}  // namespace tarnwick::fault
