// ArchiveLock: a second lock waits for the first, and a waiter whose file
// was replaced by a rename while it waited ends up holding the file the
// path names now. flock locks belong to the open file, so two handles of
// one process contend like two processes.
#include "platform/archive_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::writeBytes;

class ArchiveLockTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(ArchiveLockTest, WaiterOfAReplacedFileLocksTheNewOne) {
  writeBytes("a.twk", std::string("old"));
  FileHandle holder = FileHandle::openReadOnly("a.twk");
  ASSERT_EQ(flock(holder.descriptor(), LOCK_EX), 0);
  FileHandle archive = FileHandle::openReadWrite("a.twk");
  std::atomic<bool> locked = false;
  std::thread waiter([&] {
    const ArchiveLock lock(archive, "a.twk", LockKind::exclusive);
    locked = true;
  });
  // The kernel lists a blocked lock request behind "->".
  const auto waiting = [] {
    std::ifstream locks("/proc/locks");
    const std::string mark = " " + std::to_string(getpid()) + " ";
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waiting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool sawWait = waiting() && !locked;
  // A removal's rename, then its end.
  writeBytes("new.tmp", std::string("new content"));
  fs::rename("new.tmp", "a.twk");
  holder.close();
  waiter.join();
  EXPECT_TRUE(sawWait) << "the lock did not wait for the holder";
  EXPECT_TRUE(locked);
  EXPECT_TRUE(archive.sameFileAs(FileHandle::openReadOnly("a.twk")));
  EXPECT_EQ(archive.status()->size, 11);
  // Still held on the new file: another exclusive lock is refused.
  FileHandle other = FileHandle::openReadOnly("a.twk");
  EXPECT_NE(flock(other.descriptor(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(ArchiveLockTest, SharedLocksDoNotWaitForEachOther) {
  writeBytes("a.twk", std::string("x"));
  FileHandle reader = FileHandle::openReadOnly("a.twk");
  ASSERT_EQ(flock(reader.descriptor(), LOCK_SH), 0);
  const ArchiveLock lock("a.twk", LockKind::shared);
  FileHandle writer = FileHandle::openReadOnly("a.twk");
  EXPECT_NE(flock(writer.descriptor(), LOCK_EX | LOCK_NB), 0);
}

// A path that names no regular file is neither created nor locked, so
// the command goes on at once and reports the path itself; a directory is
// left unlocked, as is anything that comes to bear the missing name.
TEST_F(ArchiveLockTest, NothingToLockIsNoHindrance) {
  fs::create_directory("dir");
  const ArchiveLock missing("missing.twk", LockKind::exclusive);
  const ArchiveLock directory("dir", LockKind::exclusive);
  EXPECT_FALSE(fs::exists("missing.twk"));
  FileHandle inDirectory = FileHandle::openReadOnly("dir");
  ASSERT_TRUE(inDirectory.isOpen());
  EXPECT_EQ(flock(inDirectory.descriptor(), LOCK_EX | LOCK_NB), 0);
  writeBytes("missing.twk", std::string("later"));
  FileHandle created = FileHandle::openReadOnly("missing.twk");
  EXPECT_EQ(flock(created.descriptor(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace tarnwick
