// Creates the files an extraction writes, below the current directory and
// never through a symbolic link: not as the file itself and not as any of
// its directories. An existing file at the path is replaced, never written
// into, so a hard link there cannot carry the new content to a file
// elsewhere. Where the kernel resolves a whole path beneath a directory
// without following links (openat2), the directory of a file costs one call,
// and consecutive files in one directory share its handle; elsewhere the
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

  // Creates path (relative, without ".." components) as a new empty file,
  // removing whatever file or link had that name, unless that is the file
  // `keep` is open on (then, and on every other failure, the handle
  // returned is not open and the existing file is untouched).
  FileHandle replace(const std::string& path, const FileHandle& keep);

 private:
  // Descriptor of the directory path names (empty: the current one), or -1.
  int directory(const std::string& path);
  int openDirectory(const std::string& path);

  std::string cachedPath_;
  int cachedDirectory_ = -1;
  bool beneathUnavailable_ = false;
};

}  // namespace tarnwick
