/*
 * Exercises FileHandle and the path helpers beside it on real files, links, directories, FIFOs and
 * a device. Failure is expected as a return value: a handle that is not open, -1, false or an
 * empty status. The tests therefore assert that a handle is open, or a status present, where later
 * steps build on it. Each test makes its own files, so the order of the tests does not matter, but
 * the steps within one often depend on the file position or the names left by earlier steps.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeBytes;

// GoogleTest builds a new fixture for each test, so dir_ exists before the body runs and outlives
// the handles that are local to it.
class FileHandleTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(FileHandleTest, FailedOpensAreNotOpen) {
  EXPECT_FALSE(FileHandle::openReadOnly("missing").isOpen());
  EXPECT_FALSE(FileHandle::openReadWrite("missing").isOpen());
  FileHandle closed;
  std::array<std::uint8_t, 4> buffer{};
  // A read on a closed handle gives -1 and not 0, because 0 means end of file.
  EXPECT_EQ(closed.read(buffer), -1);
  EXPECT_FALSE(closed.writeAll(buffer));
  EXPECT_EQ(closed.seek(0, Origin::end), -1);
}

// An archive that does not exist yet is created; an existing one is opened
// with its content; a dangling link is never created through.
TEST_F(FileHandleTest, OpenOrCreateKeepsWhatExists) {
  FileHandle created = FileHandle::openOrCreate("new");
  ASSERT_TRUE(created.isOpen());
  EXPECT_TRUE(fs::exists("new"));
  writeBytes("old", std::string("kept"));
  FileHandle old = FileHandle::openOrCreate("old");
  ASSERT_TRUE(old.isOpen());
  // The end lies at 4, the length of "kept", so the open did not truncate the file.
  EXPECT_EQ(old.seek(0, Origin::end), 4);
  fs::create_symlink("nowhere", "dangling");
  // An ordinary creating open follows the link and would make "nowhere", hence the check on the
  // link's target as well.
  EXPECT_FALSE(FileHandle::openOrCreate("dangling").isOpen());
  EXPECT_FALSE(fs::exists("nowhere"));
}

TEST_F(FileHandleTest, ReadsWritesAndSeeksFromEachOrigin) {
  FileHandle file = FileHandle::create("f");
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.writeAll(test::toBytes("0123456789")));
  EXPECT_EQ(file.seek(0, Origin::end), 10);
  EXPECT_EQ(file.seek(2, Origin::start), 2);
  // Counted from the position 2 set just before, so 2 + 3 = 5. Five of the ten bytes remain, and
  // the read into an eight-byte buffer returns 5, starting at '5'.
  EXPECT_EQ(file.seek(3, Origin::current), 5);
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(file.read(buffer), 5);
  EXPECT_EQ(buffer[0], '5');
  EXPECT_EQ(file.read(buffer), 0) << "end of file";
  EXPECT_EQ(file.seek(-1, Origin::start), -1);
  // The position is still 10 here; truncating depends on the length given, not on the position,
  // and keeps "0123".
  ASSERT_TRUE(file.truncate(4));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(readText("f"), "0123");
  // create() replaces the content of an existing file.
  EXPECT_TRUE(FileHandle::create("f").isOpen());
  EXPECT_EQ(fs::file_size("f"), 0u);
}

// The descriptor number moves over unchanged. If the source kept it, two handles would own one
// descriptor, and the second close could hit an unrelated file that had since been given that
// number.
TEST_F(FileHandleTest, MovingTransfersOwnership) {
  FileHandle first = FileHandle::create("f");
  const int descriptor = first.descriptor();
  FileHandle second = std::move(first);
  EXPECT_FALSE(first.isOpen());
  EXPECT_EQ(second.descriptor(), descriptor);
}

TEST_F(FileHandleTest, FileIdentityAndKind) {
  writeBytes("f", std::string("x"));
  FileHandle a = FileHandle::openReadOnly("f");
  FileHandle b = FileHandle::openReadWrite("f");
  fs::create_symlink("f", "link");
  FileHandle viaLink = FileHandle::openReadOnly("link");
  // Identity belongs to the file, not to the open mode or the path: a second handle and one opened
  // through a link both match.
  EXPECT_TRUE(a.sameFileAs(b));
  EXPECT_TRUE(a.sameFileAs(viaLink));
  EXPECT_FALSE(a.sameFileAs(FileHandle::create("g")));
  ASSERT_TRUE(a.status().has_value());
  EXPECT_TRUE(a.status()->regular);
  EXPECT_EQ(a.status()->size, 1);
  fs::create_directory("d");
  EXPECT_FALSE(FileHandle::openReadOnly("d").status()->regular);
  EXPECT_FALSE(FileHandle().status().has_value());
}

// A FIFO without a writer opens at once as a source and shows its type.
TEST_F(FileHandleTest, SourceOpenNeverWaitsOnAFifo) {
  // A plain read-only open of a FIFO blocks until a writer appears, so a mistake here shows as a
  // hanging test, not as a failed check.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const FileHandle fifo = FileHandle::openSource("fifo");
  ASSERT_TRUE(fifo.isOpen());
  EXPECT_FALSE(fifo.status()->regular);
}

// The archive's open: a FIFO opens at once and shows as special; a regular
// file reads as a blocking handle does.
TEST_F(FileHandleTest, ReadOnlyOpenWithoutWaitingTellsSpecialFiles) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const FileHandle fifo = FileHandle::openReadOnlyWithoutWaiting("fifo");
  ASSERT_TRUE(fifo.isOpen());
  EXPECT_TRUE(fifo.status()->special);
  EXPECT_TRUE(FileHandle::openReadOnlyWithoutWaiting("/dev/null").status()->special);
  writeBytes("f", std::string("xyz"));
  FileHandle file = FileHandle::openReadOnlyWithoutWaiting("f");
  ASSERT_TRUE(file.isOpen());
  EXPECT_FALSE(file.status()->special);
  // Opening without waiting must not leave O_NONBLOCK set on the handle that is returned.
  EXPECT_EQ(fcntl(file.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(file.read(buffer), 3);
  EXPECT_FALSE(FileHandle::openReadOnlyWithoutWaiting("missing").isOpen());
}

TEST_F(FileHandleTest, ResolvedPathFollowsLinksOnlyToExistingFiles) {
  writeBytes("f", std::string("x"));
  fs::create_symlink("f", "link");
  fs::create_symlink("missing", "dangling");
  EXPECT_EQ(resolvedPath("link"), fs::canonical("f").string());
  // A link without a target comes back as its own name, not as "missing", just as a path that does
  // not exist yet comes back unchanged.
  EXPECT_EQ(resolvedPath("dangling"), "dangling");
  EXPECT_EQ(resolvedPath("new.twk"), "new.twk");
}

TEST_F(FileHandleTest, RemoveAndRename) {
  writeBytes("a", std::string("a"));
  EXPECT_TRUE(renameFile("a", "b"));
  EXPECT_EQ(readText("b"), "a");
  // "a" was renamed away above, so a missing source counts as failure; likewise the second removal
  // of "b" below.
  EXPECT_FALSE(renameFile("a", "c"));
  EXPECT_TRUE(removeFile("b"));
  EXPECT_FALSE(removeFile("b"));
}

}  // namespace
}  // namespace tarnwick
