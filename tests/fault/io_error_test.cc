// A failing system call at every point: strace makes the N-th call of one
// kind (read, write, lseek, openat, fsync, ftruncate, rename, linkat) fail
// with EIO, for N = 1, 2, ... until the command no longer makes an N-th
// call, during an add, an extraction and a removal. No run may crash; the
// archive must always be in a state the command may leave (a removal: as
// before or as after; an add: the entries it reported complete, no more,
// no less); an extracted file the command did not complain about must be
// whole. A failure must give status 1 - unless the program can
// legitimately carry on without the failed call; those cases are listed by
// call and checked against the list of failures the program is meant to
// tolerate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

const std::vector<std::string> kSyscalls = {
    "read",  "write", "lseek", "openat", "fsync", "ftruncate", "rename,renameat,renameat2",
    "linkat"};

struct InjectedCall {
  std::string line;  // as strace logged it; empty when there was no such call
  std::string path;  // the file its descriptor was opened on, if it has one
  // The directory scan's move back to the start after measuring the
  // archive (the second lseek on its descriptor): see
  // FailedSeekInTheScanIsReported.
  bool scanSeekBack = false;
};

// Finds the injected call in a log that also traces openat, and the path
// its descriptor belongs to.
InjectedCall injectedCall(const std::string& log) {
  std::map<std::string, std::string> pathOf;  // descriptor -> path, as opened last
  std::map<std::string, int> seeksOn;         // descriptor -> lseek calls since
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = std::min(log.find('\n', start), log.size());
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const std::size_t open = line.find('(');
    const std::string descriptor =
        open == std::string::npos
            ? ""
            : line.substr(open + 1, line.find_first_of(",)", open) - open - 1);
    if (contains(line, "(INJECTED)")) {
      const bool scanSeekBack = contains(line, " lseek(") && contains(line, ", 0, SEEK_SET)") &&
                                seeksOn[descriptor] == 1 && pathOf[descriptor].ends_with("a.twk");
      return {line, pathOf.contains(descriptor) ? pathOf[descriptor] : "", scanSeekBack};
    }
    if (contains(line, " lseek(")) ++seeksOn[descriptor];
    const std::size_t quote = line.find("openat(AT_FDCWD, \"");
    const std::size_t result = line.rfind(") = ");
    if (quote != std::string::npos && result != std::string::npos) {
      const std::size_t from = quote + 18;
      const std::string opened = line.substr(result + 4, line.find(' ', result + 4) - result - 4);
      pathOf[opened] = line.substr(from, line.find('"', from) - from);
      seeksOn[opened] = 0;
    }
  }
  return {};
}

// Failures the program survives by design, with status 0 and a result as
// if nothing had failed (the judges check that result): those of the
// dynamic loader (it has other places to look), of the settings file (the
// defaults are used instead), of the directory sync after the rename (the
// new archive is in place already), and of the seeks that measure a file's
// length (the scan only derives a flag from it that makes a later add more
// careful; the decoder moves to the data offset right after).
bool toleratedFailure(const InjectedCall& call) {
  const auto about = [&](std::string_view path) {
    return contains(call.line, "\"" + std::string(path)) || call.path.starts_with(path);
  };
  // The archive lock's own handle: a lock that cannot be taken lets the
  // command go on unlocked, and its own open of the archive follows.
  const bool lockHandle = contains(call.line, ".twk\", O_RDONLY|O_NONBLOCK");
  // The directory's fsync after a rename (the rename itself is durable
  // enough; nothing is lost).
  const bool directorySync = contains(call.line, "fsync(") && fs::is_directory(call.path);
  return about("/etc/ld.so") || about("/lib/") || about("/usr/lib/") || about("Tarnwick.cfg") ||
         (contains(call.line, "O_DIRECTORY") || call.path == ".") || lockHandle || directorySync ||
         contains(call.line, ", 0, SEEK_END)") || contains(call.line, ", 0, SEEK_SET)");
}

// A failed write of the console text to standard output: the command's
// work is done, but nothing it printed arrived, and the status says 0.
bool systemFile(const std::string& path) {
  for (const char* prefix : {"/lib", "/usr/", "/proc/", "/etc/", "/sys/"})
    if (path.starts_with(prefix)) return true;
  return false;
}

bool consoleFailure(const InjectedCall& call) {
  return call.line.find("write(1,") != std::string::npos;
}

// Empty when strace can trace the program here; otherwise why not (without
// it every sweep would pass having injected nothing).
std::string whyNoStrace() {
  const RunResult probe = runTarnwick({}, RunOptions().under({"strace", "-qq", "-o", "/dev/null"}));
  if (probe.status == 0) return "";
  return "strace cannot trace the program here (status " + std::to_string(probe.status) +
         "): " + probe.errors;
}

struct Scenario {
  const char* command;
  std::function<void()> prepare;  // puts the files in place before each run
  std::vector<std::string> args;
  std::string directory;  // where the command runs; empty = the test's directory
  // Checks the files after one run that made the injected call.
  std::function<void(const RunResult&)> judge;
};

class InjectedIoError : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    writeBytes("base", textContent(8000, 1));
    for (unsigned i = 0; i < 3; ++i) {
      sources_.push_back("s" + std::to_string(i));
      writeBytes(sources_.back(), textContent(20000 + 15000 * i, 2 + i));
    }
    ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
    base_ = readBytes("a.twk");
    std::vector<std::string> add = {"-add", "a.twk"};
    add.insert(add.end(), sources_.begin(), sources_.end());
    ASSERT_EQ(runTarnwick(add).status, 0);
    full_ = readBytes("a.twk");
    ASSERT_EQ(runTarnwick({"-kill", "a.twk", "s1"}).status, 0);
    removed_ = readBytes("a.twk");
    listing_ = filesUnder(".");
  }

  // Runs the scenario with every call of every kind failing in turn.
  void sweep(const Scenario& scenario) {
#ifdef TARNWICK_SANITIZED
    // A sanitizer runtime makes system calls of its own and its leak check
    // cannot run under a tracer; the release suite runs these sweeps.
    GTEST_SKIP() << "injected system call failures are swept in unsanitized builds";
#endif
    if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
    int runs = 0;
    int scanSeeks = 0;
    std::vector<std::string> survived;
    for (const auto& syscall : kSyscalls) {
      for (int n = 1; n < 20000; ++n) {
        scenario.prepare();
        const RunResult run = runTarnwick(
            scenario.args,
            RunOptions()
                .in(scenario.directory)
                .under({"strace", "-f", "-qq", "-o", (dir_.path() / "strace.log").string(), "-e",
                        "trace=openat," + syscall, "-e",
                        "inject=" + syscall + ":error=EIO:when=" + std::to_string(n)})
                .timeout(60));
        const InjectedCall call = injectedCall(test::readText(dir_.path() / "strace.log"));
        fs::remove(dir_.path() / "strace.log");
        if (call.line.empty()) break;  // no n-th call any more
        ++runs;
        if (std::getenv("TARNWICK_FAULT_VERBOSE") != nullptr)
          std::printf("%d %s => %d\n", n, call.line.c_str(), run.status);
        // A failure while the loader maps the libraries: not our code yet.
        if (contains(run.errors, "error while loading shared libraries")) continue;
        // Nor are calls on the system's own files (the loader, or a
        // sanitizer runtime reading libraries and /proc before main).
        if (systemFile(call.path)) continue;
        SCOPED_TRACE(std::string(scenario.command) + ", " + call.line + " [" + call.path +
                     "]: " + run.output);
        if (call.scanSeekBack) ++scanSeeks;
        // Messages that could not be shown: the work may be done, but the
        // status must not claim success, and the output says nothing.
        if (consoleFailure(call)) {
          EXPECT_EQ(run.status, 1) << "status hides a lost message";
          consoleFailures_.push_back(call.line);
          continue;
        }
        ASSERT_TRUE(ranCommand(run)) << run.errors;
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
        scenario.judge(run);
        if (run.status == 0) {
          survived.push_back(call.line.substr(call.line.find(' ') + 1) + " [" + call.path + "]");
          EXPECT_TRUE(toleratedFailure(call)) << "status 0 although a call failed";
        }
      }
    }
    std::printf(
        "%s: %d injected failures (%d into the scan's move back to the start); survived with "
        "status 0:\n",
        scenario.command, runs, scanSeeks);
    for (const auto& call : std::set<std::string>(survived.begin(), survived.end()))
      std::printf("  %s\n", call.c_str());
  }

  test::TempDir dir_;
  std::vector<std::string> sources_;
  Bytes base_;
  Bytes full_;
  Bytes removed_;
  std::vector<std::string> listing_;
  std::vector<std::string> consoleFailures_;
};

TEST_F(InjectedIoError, Add) {
  const auto entries = storedEntries(full_);
  std::vector<std::string> args = {"-add", "a.twk"};
  args.insert(args.end(), sources_.begin(), sources_.end());
  sweep({"add", [&] { writeBytes("a.twk", base_); }, args, "",
         [&](const RunResult& run) {
           EXPECT_EQ(filesUnder("."), listing_);
           const Bytes archive = readBytes("a.twk");
           const std::size_t completed = countOf(run.output, kPackingComplete);
           if (run.status == 0) {
             EXPECT_EQ(archive, full_);
           } else {
             EXPECT_TRUE(contains(run.output, kFatalMark) ||
                         contains(run.output, "Unexpected file error!"));
             ASSERT_LE(completed, sources_.size());
             EXPECT_EQ(archive, prefix(full_, entries[completed].nextOffset))
                 << "the archive does not hold exactly the entries reported complete";
           }
         }});
}

TEST_F(InjectedIoError, Extraction) {
  const std::vector<std::string> names = {"base", "s0", "s1", "s2"};
  sweep({"extraction",
         [&] {
           writeBytes("a.twk", full_);
           fs::remove_all("out");
           fs::create_directory("out");
           fs::copy_file("Tarnwick.cfg", "out/Tarnwick.cfg");
         },
         {"-extract", "../a.twk"},
         "out",
         [&](const RunResult& run) {
           EXPECT_EQ(readBytes("a.twk"), full_);
           // Each entry whose "Unpacking" line is followed by nothing but the
           // next one was reported fine: its file must be whole.
           for (const auto& name : names) {
             const std::string line = "\nUnpacking: [" + name + "]";
             const std::size_t at = run.output.find(line);
             if (at == std::string::npos) continue;
             const std::size_t after = at + line.size();
             if (after == run.output.size() ||
                 run.output.compare(after, 12, "\nUnpacking: ") == 0) {
               EXPECT_EQ(readBytes(fs::path("out") / name), readBytes(name)) << name;
             }
           }
           if (run.status == 0) {
             for (const auto& name : names)
               EXPECT_EQ(readBytes(fs::path("out") / name), readBytes(name)) << name;
           }
         }});
}

TEST_F(InjectedIoError, Removal) {
  sweep({"removal",
         [&] { writeBytes("a.twk", full_); },
         {"-kill", "a.twk", "s1"},
         "",
         [&](const RunResult& run) {
           EXPECT_EQ(filesUnder("."), listing_) << "temporary file left behind";
           EXPECT_EQ(readBytes("a.twk"), run.status == 0 ? removed_ : full_);
           if (run.status != 0) {
             EXPECT_TRUE(contains(run.output, kFatalMark));
           }
         }});
}

// The scan measures the archive and moves back to its start without
// checking that move: when it fails, the scan reads from the end, finds no
// entries and says nothing, so "-test" and "-extract" end with status 0
// having done nothing, and "-kill" reports the names as not stored.
TEST_F(InjectedIoError, FailedSeekInTheScanIsReported) {
  if (const std::string why = whyNoStrace(); !why.empty()) GTEST_SKIP() << why;
  // The program's first lseek measures the archive, the second moves back.
  const std::vector<std::string> failSecondSeek = {
      "strace", "-qq", "-o", "/dev/null", "-e", "inject=lseek:error=EIO:when=2"};
  writeBytes("a.twk", full_);
  for (const char* command : {"-test", "-extract"}) {
    const RunResult run = runTarnwick({command, "a.twk"}, RunOptions().under(failSecondSeek));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_TRUE(contains(run.output, kFatalMark)) << command << ": " << run.output;
  }
  const RunResult removal =
      runTarnwick({"-kill", "a.twk", "s1"}, RunOptions().under(failSecondSeek));
  EXPECT_TRUE(contains(removal.output, kFatalMark)) << removal.output;
  EXPECT_EQ(readBytes("a.twk"), full_);
}

// Standard output that cannot be written (here /dev/full): the command did
// its work, but the user saw none of its messages, so the status must not
// say success. Found by the write(1) injections above.
TEST_F(InjectedIoError, UnwritableConsoleGivesFailureStatus) {
  const std::vector<std::string> toFullDevice = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  EXPECT_EQ(runTarnwick({"-info", "a.twk"}, RunOptions().under(toFullDevice)).status, 1);
  EXPECT_EQ(runTarnwick({"-test", "a.twk"}, RunOptions().under(toFullDevice)).status, 1);
}

}  // namespace
}  // namespace tarnwick::fault
