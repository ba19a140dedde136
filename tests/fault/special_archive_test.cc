// Files that are not regular where a command expects an archive or its
// settings file. An archive path naming a FIFO, a device or a socket is
// refused by name before anything is read from or written to it, by every
// command; a "Tarnwick.cfg" that is a FIFO (with or without a writer) is
// invalid settings, never waited on, so that no command hangs, least of all
// one that holds the archive's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

const std::string kDefaultsRestored = "|=> Checking configuration: defaults restored.";

const std::vector<std::vector<std::string>> kArchiveCommands = {
    {"-add", "ARCHIVE", "one"}, {"-info", "ARCHIVE"},        {"-test", "ARCHIVE"},
    {"-extract", "ARCHIVE"},    {"-kill", "ARCHIVE", "one"},
};

class SpecialArchive : public UserEnvironment {
 protected:
  void SetUp() override {
    UserEnvironment::SetUp();
    writeSettings(0, 4096, 4096);
    writeUserFile("one", textContent(5000, 1));
  }
};

TEST_F(SpecialArchive, FifoDeviceOrSocketAsArchiveIsRefusedByName) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  bindSocket("socket");
  for (const std::string archive : {"fifo", "/dev/null", "socket"}) {
    for (std::vector<std::string> args : kArchiveCommands) {
      args[1] = archive;
      SCOPED_TRACE(args[0] + " " + archive);
      const RunResult ran = run(args, RunOptions().timeout(10));
      ASSERT_FALSE(ran.timedOut) << "the command waited on its archive";
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.output, fatal(archive + ": Archive is not a regular file!"));
      EXPECT_EQ(ran.errors, "");
    }
  }
  EXPECT_TRUE(fs::is_fifo("fifo"));
  EXPECT_TRUE(fs::is_socket("socket"));
  EXPECT_EQ(filesUnder("."), (std::vector<std::string>{"Tarnwick.cfg", "fifo", "one", "socket"}));
}

// Every command that reads the settings, with the FIFO alone and with a
// writer that never writes (which would make a blocking read wait for
// ever): defaults, and the command's usual work.
TEST_F(SpecialArchive, FifoAsSettingsFileIsInvalidAndNeverWaitedOn) {
  ASSERT_EQ(run({"-add", "a.twk", "one"}).status, 0);
  fs::remove("Tarnwick.cfg");
  ASSERT_EQ(::mkfifo("Tarnwick.cfg", 0666), 0);
  writeUserFile("two", textContent(3000, 2));
  const std::vector<std::vector<std::string>> commands = {
      {"-add", "a.twk", "two"},
      {"-test", "a.twk", "one"},
      {"-extract", "a.twk", "one"},
      {"-kill", "a.twk", "two"},
  };
  for (const bool writer : {false, true}) {
    const int held = writer ? ::open("Tarnwick.cfg", O_RDWR) : -1;
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + (writer ? ", silent writer" : ", no writer"));
      const RunResult ran = run(args, RunOptions().timeout(10));
      ASSERT_FALSE(ran.timedOut) << "the command waited on the settings file";
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_TRUE(ran.output.starts_with(kDefaultsRestored)) << ran.output;
    }
    if (held >= 0) ::close(held);
  }
  EXPECT_TRUE(fs::is_fifo("Tarnwick.cfg"));
  EXPECT_EQ(run({"-test", "a.twk"}).output,
            kDefaultsRestored + "\nTesting: [one]" + std::string(kOk));
}

}  // namespace
}  // namespace tarnwick::fault
