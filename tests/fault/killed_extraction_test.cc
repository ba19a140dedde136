// An extraction killed (SIGKILL: the OOM killer, a power cut) while it
// writes a file leaves nothing beside the output path and the path as it
// was: the file being written has no name until it is complete. Each kill
// is proven to land inside the writing: the process is stopped first and
// must then have its temporary file open and part-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

using std::chrono::microseconds;

// Empty where this directory's file system has nameless files.
std::string whyNoNamelessFiles() {
  const int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return "the file system here has no nameless files (O_TMPFILE)";
  ::close(fd);
  return "";
}

// ".one.XXXXXX.part": only a kill between the link of the complete file
// and its rename over the user's file can leave it.
bool isTemporaryNameOfTheOutput(const std::string& name) {
  return name.size() == 16 && name.starts_with(".one.") && name.ends_with(".part");
}

struct PathBefore {
  const char* name;
  bool usersFile;  // the user's own file "one" stands at the output path
};

void PrintTo(const PathBefore& path, std::ostream* out) {
  *out << path.name;
}

class KilledExtraction : public UserEnvironment, public ::testing::WithParamInterface<PathBefore> {
 protected:
  void SetUp() override {
    UserEnvironment::SetUp();
    // 16-byte writes: an entry of a few MB takes long enough to be killed
    // at many different points of its writing.
    writeSettings(0, 4096, 4);
    stored_ = textContent(3 << 20, 5);
    writeUserFile("one", stored_);
    ASSERT_EQ(run({"-add", "a.twk", "one"}).status, 0);
    ASSERT_TRUE(fs::remove("one"));
  }

  // Puts back what stood at the path before each run.
  void restorePath() {
    fs::remove("one");
    if (!GetParam().usersFile) return;
    writeUserFile("one", std::string_view("the user's own text, not to be lost\n"));
    ASSERT_EQ(::chmod("one", 0640), 0);
  }

  std::optional<Bytes> contentAtPath() const {
    if (!fs::exists(fs::symlink_status("one"))) return std::nullopt;
    return readBytes("one");
  }

  Bytes stored_;
};

// The kills fall at random moments of the writing as long as it lasts
// here: a kill that comes too late (the file was complete) makes the next
// ones come sooner, one that lands lets them come later, until enough have
// landed.
TEST_P(KilledExtraction, LeavesNothingBesideThePathAndThePathAsItWas) {
  if (const std::string why = whyNoNamelessFiles(); !why.empty()) GTEST_SKIP() << why;
  const int kills = longRuns() ? 100 : 30;
  const int attempts = 4 * kills;
  std::mt19937 random(20261226);
  long window = 20000;  // microseconds
  int landed = 0;
  int named = 0;
  restorePath();
  const std::vector<std::string> listing = filesUnder(".");
  for (int attempt = 0; attempt < attempts && landed < kills; ++attempt) {
    restorePath();
    const std::optional<Bytes> before = contentAtPath();
    const auto delay = microseconds(std::uniform_int_distribution<long>(0, window)(random));
    std::atomic<bool> inWriting = false;
    RunOptions options;
    options.at(microseconds(0), [&](pid_t pid) {
      // Its temporary file open and written in part.
      inWriting = killWhileStopped(pid, delay, [&](long long written) {
        return written > 0 && written < static_cast<long long>(stored_.size());
      });
    });
    const RunResult ran = run({"-extract", "a.twk", "one"}, options);
    SCOPED_TRACE("attempt " + std::to_string(attempt) + ", kill after " +
                 std::to_string(delay.count()) + " us");
    if (inWriting) {
      ++landed;
      window += window / 8;
      EXPECT_EQ(ran.status, 128 + SIGKILL);
      EXPECT_EQ(filesUnder("."), listing);
      EXPECT_EQ(contentAtPath(), before);
      EXPECT_EQ(fs::exists(fs::symlink_status("one")), GetParam().usersFile);
    } else {
      window = std::max(window / 2, 100L);
      EXPECT_TRUE(contentAtPath() == before || contentAtPath() == stored_);
    }
    for (const auto& name : filesUnder(".")) {
      if (name == "one" || std::find(listing.begin(), listing.end(), name) != listing.end())
        continue;
      EXPECT_TRUE(isTemporaryNameOfTheOutput(name)) << name;
      fs::remove(name);
      ++named;
    }
  }
  std::printf("%d kills landed inside the writing (the last within %ld us); %d left a named file\n",
              landed, window, named);
  ASSERT_EQ(landed, kills) << "too few kills fell inside the writing to prove anything";
}

INSTANTIATE_TEST_SUITE_P(UserShell, KilledExtraction,
                         ::testing::Values(PathBefore{"UsersFile", true},
                                           PathBefore{"NothingThere", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarnwick::fault
