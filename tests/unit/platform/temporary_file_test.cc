#include "platform/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::size_t filesIn(const fs::path& directory) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

class TemporaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory("sub");
    test::writeBytes("sub/a.twk", std::string("old"));
  }
  test::TempDir dir_;
};

// Where the file system has nameless files, a killed run can leave nothing
// behind; elsewhere each run has a name of its own.
TEST_F(TemporaryFileTest, HasNoNameUntilCompleteOrAUniqueOne) {
  TemporaryFile first("sub/a.twk");
  TemporaryFile second("sub/a.twk");
  ASSERT_TRUE(first.file().isOpen());
  ASSERT_TRUE(second.file().isOpen());
  if (first.path().empty()) {
    EXPECT_EQ(filesIn("sub"), 1u);
  } else {
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(fs::path(first.path()).parent_path(), "sub");
    EXPECT_EQ(filesIn("sub"), 3u);
  }
  ASSERT_TRUE(first.file().writeAll(test::toBytes("first")));
  ASSERT_TRUE(second.file().writeAll(test::toBytes("second")));
  ASSERT_TRUE(first.flush() && first.replaceTarget());
  EXPECT_EQ(test::readText("sub/a.twk"), "first");
  ASSERT_TRUE(second.flush() && second.replaceTarget());
  EXPECT_EQ(test::readText("sub/a.twk"), "second");
  EXPECT_EQ(filesIn("sub"), 1u);
}

TEST_F(TemporaryFileTest, TakesThePermissionsOfThePlainFileItReplaces) {
  fs::permissions("sub/a.twk",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    TemporaryFile replacement("sub/a.twk");
    ASSERT_TRUE(replacement.file().writeAll(test::toBytes("new")));
    ASSERT_TRUE(replacement.takeTargetPermissions());
    ASSERT_TRUE(replacement.flush() && replacement.replaceTarget());
  }
  EXPECT_EQ(fs::status("sub/a.twk").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Only names this class gives for that very target, on regular files.
TEST_F(TemporaryFileTest, RemovesTheLeftoversOfItsTargetAndNothingElse) {
  const std::vector<std::string> leftovers = {".a.twk.Ab3xYz.tmp", ".a.twk.000000.tmp"};
  const std::vector<std::string> others = {
      ".a.twk.Ab3xY.tmp",  ".a.twk.Ab3xYzz.tmp",  ".a.twk.Ab-xYz.tmp",  ".a.twk.Ab3xYz.tmp~",
      ".a.twk.Ab3xYz.TMP", "a.twk.Ab3xYz.tmp",    ".b.twk.Ab3xYz.tmp",  ".a.twkx.Ab3xYz.tmp",
      ".a.tw.Ab3xYz.tmp",  ".a.twk.Ab3xYz.tmp.x", "..a.twk.Ab3xYz.tmp", ".a.twk..Ab3xYz.tmp"};
  for (const auto& name : leftovers)
    test::writeBytes("sub/" + name, std::string("left"));
  for (const auto& name : others)
    test::writeBytes("sub/" + name, std::string("other"));
  fs::create_directory("sub/.a.twk.Dir123.tmp");
  fs::create_symlink("a.twk", "sub/.a.twk.Lnk123.tmp");
  test::writeBytes(".a.twk.Ab3xYz.tmp", std::string("elsewhere"));

  TemporaryFile::removeLeftovers("sub/a.twk");

  for (const auto& name : leftovers)
    EXPECT_FALSE(fs::exists("sub/" + name)) << name;
  for (const auto& name : others)
    EXPECT_TRUE(fs::exists("sub/" + name)) << name;
  EXPECT_TRUE(fs::is_directory("sub/.a.twk.Dir123.tmp"));
  EXPECT_TRUE(fs::is_symlink("sub/.a.twk.Lnk123.tmp"));
  EXPECT_TRUE(fs::exists(".a.twk.Ab3xYz.tmp"));
  EXPECT_EQ(test::readText("sub/a.twk"), "old");
}

// A name too long for the directory is shortened in the temporary name,
// which then no longer tells which archive it was for.
TEST_F(TemporaryFileTest, LeavesShortenedNamesAlone) {
  const std::string longName(250, 'n');
  const std::string shortened = "." + longName.substr(0, 255 - 12) + ".Ab3xYz.tmp";
  test::writeBytes("sub/" + shortened, std::string("left"));
  TemporaryFile::removeLeftovers("sub/" + longName);
  EXPECT_TRUE(fs::exists("sub/" + shortened));
}

TEST_F(TemporaryFileTest, ReplacesTheTargetOnlyWhenAskedAndLeavesNothingBehind) {
  {
    TemporaryFile abandoned("sub/a.twk");
    ASSERT_TRUE(abandoned.file().writeAll(test::toBytes("never")));
  }
  EXPECT_EQ(test::readText("sub/a.twk"), "old");
  EXPECT_EQ(filesIn("sub"), 1u);
  {
    TemporaryFile replacement("sub/a.twk");
    ASSERT_TRUE(replacement.file().writeAll(test::toBytes("new")));
    ASSERT_TRUE(replacement.flush());
    ASSERT_TRUE(replacement.replaceTarget());
  }
  EXPECT_EQ(test::readText("sub/a.twk"), "new");
  EXPECT_EQ(filesIn("sub"), 1u);
}

// Whether a TemporaryFile for target opens, made and dropped as an
// ordinary user: where the test runs as root, in a child that has become
// "nobody" (root may write to any directory).
bool opensAsAUser(const std::string& target) {
  if (geteuid() != 0) return TemporaryFile(target).file().isOpen();
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(TemporaryFile(target).file().isOpen() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become nobody";
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// A directory that is missing or may not be written to: no file, and the
// directory is left holding exactly what it held, the target untouched.
TEST_F(TemporaryFileTest, FailsCleanlyWhereNoFileCanBeCreated) {
  EXPECT_FALSE(TemporaryFile("missing-dir/a.twk").file().isOpen());
  EXPECT_FALSE(fs::exists("missing-dir"));
  EXPECT_EQ(filesIn("."), 1u);

  fs::permissions(".", fs::perms::others_exec, fs::perm_options::add);
  fs::permissions("sub", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  EXPECT_FALSE(opensAsAUser("sub/a.twk"));
  EXPECT_EQ(filesIn("sub"), 1u);
  EXPECT_EQ(test::readText("sub/a.twk"), "old");
}

}  // namespace
}  // namespace tarnwick
