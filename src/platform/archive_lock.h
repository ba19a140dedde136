// An advisory lock on an archive for the whole of one command, so that two
// commands on one archive run one after the other: exclusive for those that
// change it, shared for those that only read it. The constructor waits
// until the lock is held.
//
// A removal replaces the archive by renaming a new file over it, so the
// file a waiter locked may no longer be the archive once its turn comes:
// the lock is taken again on whatever the path names then, until the path
// and the locked file agree. Where the file system cannot lock, the command
// goes on without a lock; a termination request also ends the wait (the
// command then finds the request and stops before it changes anything).
#pragma once

#include <string>

#include "platform/file_handle.h"

namespace tarnwick {

enum class LockKind { shared, exclusive };

// Told about a wait for a lock that has lasted a second (waiting true, with
// the archive's path) and, after such a wait, that the lock is won
// (waiting false): a command held up by a stopped one is not silent.
using LockWaitNotice = void (*)(const std::string& path, bool waiting);
void setLockWaitNotice(LockWaitNotice notice);

class ArchiveLock final {
 public:
  // Locks through a read-only handle of its own; nothing is locked when
  // path names no regular file (the command reports that itself).
  ArchiveLock(const std::string& path, LockKind kind);
  // Locks the command's own handle of the archive. When the path has come
  // to name another file by the time the lock is held, archive is opened
  // again on path, with the access it had, and locked in turn (closed,
  // should the path name nothing at all by then).
  ArchiveLock(FileHandle& archive, const std::string& path, LockKind kind);
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

 private:
  void acquire(FileHandle& file, const std::string& path, LockKind kind);

  FileHandle own_;  // the handle locked by the first constructor
};

}  // namespace tarnwick
