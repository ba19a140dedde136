// A real file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it) with SIGXFSZ
// at its default disposition, which would end the process at the first
// write past the limit. Stepped by 4 KiB over the whole output of an add, a
// removal and an extraction, every run must end by itself, and either
// succeed in full or report the failed write with status 1, leaving the
// archive as it was before and no temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

constexpr long kStep = 4096;

struct LimitedCommand {
  const char* label;
  std::vector<std::string> args;
  std::string failure;  // the whole output of a run stopped by the limit
  std::string written;  // the file the command writes, whose final size ends the sweep
};

void PrintTo(const LimitedCommand& command, std::ostream* out) {
  *out << command.label;
}

const std::vector<LimitedCommand> kCommands = {
    {"add",
     {"-add", "a.twk", "two"},
     "\nReading Complete." + fatal("Write to Archive file failed!"),
     "a.twk"},
    {"removal",
     {"-kill", "a.twk", "one"},
     "\nSkipping: one\nProcesing: two" + fatal("Unable to write temporary file!"),
     "a.twk"},
    {"extraction",
     {"-extract", "a.twk", "one"},
     "\nUnpacking: [one]" + fatal("Unable to write to file!"),
     "one"},
};

class FileSizeSignal : public UserEnvironment,
                       public ::testing::WithParamInterface<LimitedCommand> {};

TEST_P(FileSizeSignal, EveryLimitEndsInAReportNotInTheSignal) {
  const LimitedCommand& command = GetParam();
  writeSettings(0, 4096, 4096);
  writeBytes("one", textContent(40000, 1));
  writeBytes("two", textContent(60000, 2));
  const bool adding = command.args[0] == "-add";
  ASSERT_EQ(run(adding ? std::vector<std::string>{"-add", "a.twk", "one"}
                       : std::vector<std::string>{"-add", "a.twk", "one", "two"})
                .status,
            0);
  const Bytes before = readBytes("a.twk");
  fs::rename("one", "one.orig");
  const RunResult unlimited = run(command.args);
  ASSERT_EQ(unlimited.status, 0) << unlimited.output;
  const Bytes after = readBytes("a.twk");
  const auto finalSize = static_cast<long>(fs::file_size(command.written));

  int failed = 0;
  for (long limit = 0; limit < finalSize + kStep; limit += kStep) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(finalSize));
    writeUserFile("a.twk", before);
    fs::remove("one");
    const RunResult limited = run(command.args, RunOptions().limitFileSize(limit));
    ASSERT_TRUE(ranCommand(limited)) << "ended by signal " << limited.status - 128;
    EXPECT_TRUE(temporaryFiles(".").empty());
    if (limit >= finalSize) {
      EXPECT_EQ(limited.status, 0);
      EXPECT_EQ(limited.output, unlimited.output);
      EXPECT_EQ(readBytes("a.twk"), after);
      continue;
    }
    ++failed;
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.output, command.failure);
    EXPECT_EQ(readBytes("a.twk"), before);
  }
  std::printf("%s: %d limits stopped the command, output of %ld bytes\n", command.label, failed,
              finalSize);
  EXPECT_GE(failed, 3) << "the limit never fell inside the output";
  EXPECT_EQ(run({"-test", "a.twk", "two"}).output, "\nTesting: [two]" + std::string(kOk));
}

INSTANTIATE_TEST_SUITE_P(UserShell, FileSizeSignal, ::testing::ValuesIn(kCommands),
                         [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace tarnwick::fault
