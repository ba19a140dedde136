// Creates the files an extraction writes, below the current directory and
// never through a symbolic link: not as the file itself and not as any of
// its directories. Each file is written as a temporary file beside its
// path and renamed over the path only when complete, so an existing file
// there stays exactly as it was until then and is replaced, never written
// into: a hard link there cannot carry the new content to a file elsewhere. Where the kernel
// resolves a whole path beneath a directory without following links (openat2), the directory of a
// file costs one call, and consecutive files in one directory share its handle; elsewhere the
// directories are opened one by one without following links.
#pragma once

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
  // empty temporary file ".<name>.XXXXXX.part" beside it, created
  // exclusively and private; finish() gives it the permission bits and
  // (where the process may set them) the owner and group of the regular
  // file it replaces. A
  // termination signal removes it. The handle is not open, and nothing was
  // created, when that fails or when path names the file `keep` is open on,
  // a directory, or a regular file this user could not open for writing.
  FileHandle start(const std::string& path, const FileHandle& keep);
  // Gives file (the handle start() returned) its permissions, closes it
  // and renames it over its path. On false the temporary file is gone and the path as it was.
  [[nodiscard]] bool finish(FileHandle& file);
  // Closes file and removes it; the path stays as it was.
  void abandon(FileHandle& file);

 private:
  // Refused (not open) or the file at leaf when it is a regular file.
  bool admits(int in, const std::string& leaf, const FileHandle& keep, FileHandle& replaced);
  FileHandle createBeside(int in, const std::string& leaf, const FileHandle& replaced);

  // Descriptor of the directory path names (empty: the current one), or -1.
  int directory(const std::string& path);
  int openDirectory(const std::string& path);

  std::string cachedPath_;
  int cachedDirectory_ = -1;
  bool beneathUnavailable_ = false;
  // The file start() began and what it is renamed to, in pendingDirectory_.
  int pendingDirectory_ = -1;
  std::string pendingName_;
  std::string pendingLeaf_;
  // The regular file the pending one replaces, open for its permissions.
  FileHandle replaced_;
};

}  // namespace tarnwick
