// A temporary file in the directory of the file it will replace, so that
// the final rename stays on one file system. Where the file system allows
// (O_TMPFILE), the file has no name at all until it is complete: a run
// killed on the way (SIGKILL, a power cut) leaves nothing in the directory.
// Elsewhere it is created exclusively under a unique name,
// ".<name>.XXXXXX.tmp", so that two runs in one directory never share one.
// Unless replaceTarget() renamed it over its target, the destructor removes
// it: a failed or interrupted rewrite leaves nothing behind and the target
// untouched.
#pragma once

#include <string>

#include "platform/file_handle.h"

namespace tarnwick {

class TemporaryFile final {
 public:
  // Creates the file beside target, <name> shortened where the whole name
  // would pass the directory's limit on name length; file() is not open
  // when that fails.
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileHandle& file() { return file_; }
  // The file's name in the directory; empty while it has none.
  const std::string& path() const { return path_; }

  // Gives the file the permission bits of the target where that is a
  // plain file, otherwise those a newly created file gets (0666 less the
  // umask): a symbolic link in its place is replaced, never followed.
  [[nodiscard]] bool takeTargetPermissions();
  // Flushes the content to disk; a named file is closed as well.
  [[nodiscard]] bool flush();
  // Gives a nameless file its unique name and renames the flushed file
  // over the target. On false the target is unchanged and the temporary
  // file is removed later.
  [[nodiscard]] bool replaceTarget();

  // Removes what killed runs left beside target: regular files of this
  // user under the names this class gives, and nothing else. Where the
  // name had to be shortened it could be another target's, so nothing is
  // removed then. Only for a caller that holds the target's exclusive
  // lock, so that no run still at work on that target owns such a file.
  static void removeLeftovers(const std::string& target);

 private:
  [[nodiscard]] bool giveUniqueName();

  std::string target_;
  std::string pattern_;  // the unique name, its random part still "XXXXXX"
  std::string path_;
  FileHandle file_;
  bool renamed_ = false;
};

}  // namespace tarnwick
