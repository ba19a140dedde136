#include "platform/temporary_file.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST_F(TemporaryFileTest, IsCreatedBesideItsTargetWithAUniqueName) {
  TemporaryFile first("sub/a.twk");
  TemporaryFile second("sub/a.twk");
  ASSERT_TRUE(first.file().isOpen());
  ASSERT_TRUE(second.file().isOpen());
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(fs::path(first.path()).parent_path(), "sub");
  EXPECT_EQ(filesIn("sub"), 3u);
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

TEST_F(TemporaryFileTest, FailsCleanlyWhereNoFileCanBeCreated) {
  TemporaryFile nowhere("missing-dir/a.twk");
  EXPECT_FALSE(nowhere.file().isOpen());
}

}  // namespace
}  // namespace tarnwick
