// Creates the files an extraction writes, below the current directory and
// never through a symbolic link: not as the file itself and not as any of
// its directories. Each file is written as a temporary file beside its
// path and put at the path only when complete, so an existing file there
// stays exactly as it was until then and is replaced, never written into:
// a hard link there cannot carry the new content to a file elsewhere. The
// temporary file has no name while it is written where the file system
// allows (a killed run leaves nothing behind); elsewhere it is named
// ".<name>.XXXXXX.part". Where the kernel
// resolves a whole path beneath a directory without following links (openat2), the directory of a
// file costs one call, and consecutive files in one directory share its handle; elsewhere the
// directories are opened one by one without following links.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/file_handle.h"

namespace tarnwick {

class OutputFiles final {
 public:
  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Starts the file for path (relative, without ".." components): an
  // empty temporary file beside it, nameless or created exclusively under
  // a unique name, and private where it replaces a regular file; finish()
  // gives it the permission bits and (where the process may set them) the
  // owner and group of that file. A termination signal removes a named
  // one. The handle is not open, and nothing was created, when that fails
  // or when path names the file `keep` is open on, a directory, or a
  // regular file this user could not open for writing.
  FileHandle start(const std::string& path, const FileHandle& keep);
  // Gives file (the handle start() returned) its permissions, closes it
  // and puts it at its path. On false the temporary file is gone and the
  // path as it was.
  [[nodiscard]] bool finish(FileHandle& file);
  // Closes file and removes it; the path stays as it was.
  void abandon(FileHandle& file);

 private:
  // Whether the file at leaf may be replaced; notes whether nothing stands
  // there, and opens replaced_ on it when it is a regular file.
  bool admits(int in, const std::string& leaf, const FileHandle& keep);
  FileHandle createNamed(mode_t mode);
  bool closeLinked(FileHandle& file);
  bool renameOverPath(FileHandle& file);
  bool linkUnderUniqueName(const FileHandle& file);

  // Descriptor of the directory path names (empty: the current one), or -1.
  int directory(const std::string& path);
  int openDirectory(const std::string& path);

  std::string cachedPath_;
  int cachedDirectory_ = -1;
  bool beneathUnavailable_ = false;
  // The file start() began, in pendingDirectory_: its name (empty while
  // it has none), the path's last component, and whether nothing stood
  // there when it began.
  int pendingDirectory_ = -1;
  std::string pendingName_;
  std::string pendingLeaf_;
  bool pathWasFree_ = false;
  // The regular file the pending one replaces, open for its permissions.
  FileHandle replaced_;
};

}  // namespace tarnwick
