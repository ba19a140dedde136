// Signals as a user's shell leaves them. A termination signal the caller
// ignored (nohup ignores SIGHUP, a background job of a script SIGINT) must
// not stop an add or a removal; the same signal not ignored still stops it
// cleanly and then ends the process by that signal, which proves the signal
// arrived while the command was working.
// And output into a pipe nobody reads (`| head` that has ended) must not end
// the command half-way: it goes on to its end and reports status 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

// The size of the file, or -1 while it is missing.
long long sizeOf(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

bool isStopped(pid_t pid) {
  const char state = processState(pid);
  return state == 'T' || state == 't';
}

class IgnoredSignals : public UserEnvironment {
 protected:
  void SetUp() override {
    UserEnvironment::SetUp();
    // 16-byte reads and writes: a command of a few MB takes long enough to
    // be stopped in the middle every time.
    writeSettings(0, 4, 4);
    writeBytes("small", textContent(3000, 1));
    writeBytes("large", textContent(3 << 20, 2));
  }
};

// Stops the command once it is part-way through its output, sends the
// signal while it is stopped and lets it go on; `hit` records that the
// stop fell inside the work.
std::function<void(pid_t)> signalInTheMiddle(int signal,
                                             const std::function<long long(pid_t)>& written,
                                             long long total, std::atomic<bool>& hit) {
  return [=, &hit](pid_t pid) {
    waitUntil([&] { return written(pid) > 0; });
    kill(pid, SIGSTOP);
    waitUntil([&] { return isStopped(pid); });
    const long long at = written(pid);
    hit = isStopped(pid) && at > 0 && at < total;
    kill(pid, signal);
    kill(pid, SIGCONT);
  };
}

TEST_F(IgnoredSignals, AnIgnoredTerminationSignalNeverStopsTheCommand) {
  constexpr int kAttempts = 5;
  ASSERT_EQ(run({"-add", "a.twk", "small"}).status, 0);
  const Bytes one = readBytes("a.twk");
  ASSERT_EQ(run({"-add", "a.twk", "large"}).status, 0);
  const Bytes two = readBytes("a.twk");
  ASSERT_EQ(run({"-kill", "a.twk", "small"}).status, 0);
  const Bytes removed = readBytes("a.twk");
  const auto oneSize = static_cast<long long>(one.size());

  struct Case {
    const char* label;
    std::vector<std::string> args;
    const Bytes& before;
    const Bytes& after;
    std::function<long long(pid_t)> written;  // in (0, total) while the command works
  };
  const std::vector<Case> cases = {
      {"add",
       {"-add", "a.twk", "large"},
       one,
       two,
       [=](pid_t) { return sizeOf("a.twk") - oneSize; }},
      {"removal",
       {"-kill", "a.twk", "small"},
       two,
       removed,
       [](pid_t pid) { return openTemporarySize(pid); }},
  };
  for (const Case& command : cases) {
    const long long total =
        static_cast<long long>(command.after.size()) - (command.args[0] == "-add" ? oneSize : 0);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
      for (const bool ignored : {true, false}) {
        SCOPED_TRACE(std::string(command.label) + ", signal " + std::to_string(signal) +
                     (ignored ? " ignored" : " caught"));
        // A run whose stop came too late (a loaded machine) proves nothing
        // and is repeated; only runs that hit the window are judged.
        std::atomic<bool> hit = false;
        RunResult ran;
        for (int attempt = 0; attempt < kAttempts && !hit; ++attempt) {
          writeUserFile("a.twk", command.before);
          RunOptions options;
          options.at(microseconds(0), signalInTheMiddle(signal, command.written, total, hit));
          if (ignored) options.ignoring({signal});
          ran = run(command.args, options);
        }
        ASSERT_TRUE(hit) << "the signal did not fall inside the work in " << kAttempts << " runs";
        ASSERT_FALSE(ran.timedOut);
        EXPECT_TRUE(temporaryFiles(".").empty());
        if (ignored) {
          EXPECT_EQ(ran.status, 0) << ran.output;
          EXPECT_EQ(readBytes("a.twk"), command.after);
        } else {
          // Cleaned up first, then ended by the signal itself.
          EXPECT_EQ(ran.status, 128 + signal);
          EXPECT_TRUE(contains(ran.output, fatal("Interrupted by a signal!"))) << ran.output;
          EXPECT_EQ(readBytes("a.twk"), command.before);
        }
      }
    }
  }
}

TEST_F(IgnoredSignals, OutputNobodyReadsEndsNoCommandHalfWay) {
  writeSettings(0, 4096, 4096);
  std::vector<std::string> add = {"-add", "a.twk"};
  for (int i = 0; i < 300; ++i) {
    add.push_back("n" + std::to_string(i));
    writeBytes(add.back(), textContent(200 + static_cast<std::size_t>(i), 10 + i));
  }
  add.push_back("large");
  const RunResult added = run(add);
  ASSERT_EQ(added.status, 0);
  const Bytes full = readBytes("a.twk");
  const RunResult removed = run({"-kill", "a.twk", "n0"});
  ASSERT_EQ(removed.status, 0);
  const Bytes afterRemoval = readBytes("a.twk");
  ASSERT_GT(removed.output.size(), 4096u) << "the output should fill more than one buffer";

  struct Case {
    const char* label;
    std::vector<std::string> args;
    const Bytes& before;
    const Bytes& after;
  };
  const std::vector<std::string> info = {"-info", "a.twk"};
  const std::vector<std::string> kill = {"-kill", "a.twk", "n0"};
  const std::vector<std::string> test = {"-test", "a.twk"};
  const Bytes empty;
  const std::vector<Case> cases = {
      {"add", add, empty, full},
      {"removal", kill, full, afterRemoval},
      {"listing", info, afterRemoval, afterRemoval},
      {"test", test, afterRemoval, afterRemoval},
  };
  for (const Case& command : cases) {
    SCOPED_TRACE(command.label);
    fs::remove("a.twk");
    if (!command.before.empty()) writeUserFile("a.twk", command.before);
    const RunResult ran = run(command.args, RunOptions().withOutputUnread());
    ASSERT_TRUE(ranCommand(ran)) << "ended by signal " << ran.status - 128;
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(readBytes("a.twk"), command.after);
    EXPECT_TRUE(temporaryFiles(".").empty());
  }
}

}  // namespace
}  // namespace tarnwick::fault
