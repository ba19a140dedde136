// Places the program may not write: a rename that fails (the archive is a
// mount point, so rename over it gives EBUSY), an archive directory mounted
// read-only, and a directory the user may not write. Each time the archive must stay untouched,
// nothing may be left behind, and a Fatal message must say what failed. Users other than root make
// their mounts in a user namespace of their own, where one is allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

class ReadOnlyPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    writeBytes("one", textContent(9000, 1));
    writeBytes("two", textContent(7000, 2));
    ASSERT_EQ(runTarnwick({"-add", "a.twk", "one", "two"}).status, 0);
    before_ = readBytes("a.twk");
    fs::rename("one", "one.orig");
    fs::rename("two", "two.orig");
    writeBytes("new", std::string("new"));
    listing_ = filesUnder(".");
  }

  // Runs the binary in a private mount namespace after `mounts` (shell),
  // from the current directory entered again, so that paths resolve through
  // the new mounts.
  static std::vector<std::string> namespaced(const std::string& mounts) {
    return inPrivateMounts(mounts + " || exit 99; cd \"$PWD\" && exec \"$0\" \"$@\"");
  }

  // Empty when the mounts can be made here; otherwise why not.
  static std::string whyNoMounts() {
    const RunResult probe = runTarnwick({}, RunOptions().under(namespaced("mount --bind . .")));
    if (probe.status == 0) return "";
    return "mount namespaces are not available here: " + probe.errors;
  }

  void expectUntouched() {
    EXPECT_EQ(readBytes("a.twk"), before_);
    EXPECT_EQ(filesUnder("."), listing_);
  }

  test::TempDir dir_;
  Bytes before_;
  std::vector<std::string> listing_;
};

TEST_F(ReadOnlyPlaces, FailedRenameLeavesTheArchiveAndNoTemporaryFile) {
  if (const std::string why = whyNoMounts(); !why.empty()) GTEST_SKIP() << why;
  const RunResult run = runTarnwick({"-kill", "a.twk", "one"},
                                    RunOptions().under(namespaced("mount --bind a.twk a.twk")));
  EXPECT_EQ(run.output,
            "\nSkipping: one\nProcesing: two" + fatal("Unable to rename temporary file!"));
  EXPECT_EQ(run.status, 1);
  expectUntouched();
}

struct Refusal {
  std::vector<std::string> args;
  std::string output;
};

const std::vector<Refusal> kRefusals = {
    {{"-add", "a.twk", "new"}, fatal("Unable to write to Archive file!")},
    {{"-add", "fresh.twk", "new"}, fatal("Unable to write to Archive file!")},
    {{"-kill", "a.twk", "one"}, fatal("Unable create temporary file!")},
    {{"-extract", "a.twk"},
     "\nUnpacking: [one]" + fatal("Unable to write to file!") + "\nUnpacking: [two]" +
         fatal("Unable to write to file!")},
};

TEST_F(ReadOnlyPlaces, ReadOnlyMountRefusesEveryWrite) {
  if (const std::string why = whyNoMounts(); !why.empty()) GTEST_SKIP() << why;
  const auto wrapper =
      namespaced("mount --bind \"$PWD\" \"$PWD\" && mount -o remount,bind,ro \"$PWD\"");
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.args[0] + " " + refusal.args[1]);
    const RunResult run = runTarnwick(refusal.args, RunOptions().under(wrapper));
    EXPECT_EQ(run.output, refusal.output);
    EXPECT_EQ(run.status, 1);
    expectUntouched();
  }
}

// Root runs the commands as "nobody" in root's directory, readable but not
// writable for others; any other user takes the write permission away from
// itself, on the directory and on every file in it.
TEST_F(ReadOnlyPlaces, UnwritableDirectoryRefusesEveryWrite) {
  RunOptions options;
  if (geteuid() == 0) {
    options.under({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    if (runTarnwick({}, options).status != 0) GTEST_SKIP() << "cannot run as another user here";
    fs::permissions(dir_.path(), fs::perms(0755));
    // The parent only needs to be searchable.
    fs::permissions(dir_.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  } else {
    constexpr auto kWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      fs::permissions(entry.path(), kWrite, fs::perm_options::remove);
    fs::permissions(dir_.path(), kWrite, fs::perm_options::remove);
  }
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.args[0] + " " + refusal.args[1]);
    const RunResult run = runTarnwick(refusal.args, options);
    EXPECT_EQ(run.output, refusal.output);
    EXPECT_EQ(run.status, 1);
    expectUntouched();
  }
}

}  // namespace
}  // namespace tarnwick::fault
