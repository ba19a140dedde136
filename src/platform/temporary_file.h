// A uniquely named file created exclusively in the directory of the file it
// will replace, so that the final rename stays on one file system and two
// runs in one directory never share a name. Unless replaceTarget() renamed
// it over its target, the destructor removes it: a failed or interrupted
// rewrite leaves nothing behind and the target untouched.
#pragma once

#include <string>

#include "platform/file_handle.h"

namespace tarnwick {

class TemporaryFile final {
 public:
  // Creates ".<name>.XXXXXX.tmp" beside target, <name> shortened where the
  // whole would pass the directory's limit on name length; file() is not
  // open when that fails.
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileHandle& file() { return file_; }
  const std::string& path() const { return path_; }

  // Gives the file the permission bits of the target where that is a
  // plain file, otherwise those a newly created file gets (0666 less the
  // umask): a symbolic link in its place is replaced, never followed.
  [[nodiscard]] bool takeTargetPermissions();
  // Flushes the content to disk and closes the file.
  [[nodiscard]] bool flush();
  // Renames the flushed file over the target. On false the target is
  // unchanged and the temporary file is removed later.
  [[nodiscard]] bool replaceTarget();

 private:
  std::string target_;
  std::string path_;
  FileHandle file_;
  bool renamed_ = false;
};

}  // namespace tarnwick
