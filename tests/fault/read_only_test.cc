// Places the program may not write: a rename that fails (the archive is a
// mount point, so rename over it gives EBUSY), an archive directory mounted
// read-only, and a directory the user may not write (the commands run as
// "nobody"). Each time the archive must stay untouched, nothing may be left
// behind, and a Fatal message must say what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    return {"unshare", "-m", "sh", "-c", mounts + " || exit 99; cd \"$PWD\" && exec \"$0\" \"$@\""};
  }

  static bool canMount() {
    return runTarnwick({"-help"}, RunOptions().under(namespaced("mount --bind . ."))).status != 99;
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
  if (!canMount()) GTEST_SKIP() << "mount namespaces are not available here";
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
  if (!canMount()) GTEST_SKIP() << "mount namespaces are not available here";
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

TEST_F(ReadOnlyPlaces, UnwritableDirectoryRefusesEveryWrite) {
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", "--"};
  if (runTarnwick({"-help"}, RunOptions().under(nobody)).status == 127)
    GTEST_SKIP() << "cannot run as another user here";
  // Root's directory, readable but not writable for others; its parent
  // only needs to be searchable.
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(dir_.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.args[0] + " " + refusal.args[1]);
    const RunResult run = runTarnwick(refusal.args, RunOptions().under(nobody));
    EXPECT_EQ(run.output, refusal.output);
    EXPECT_EQ(run.status, 1);
    expectUntouched();
  }
}

}  // namespace
}  // namespace tarnwick::fault
