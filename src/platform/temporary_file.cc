#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick {
namespace {

constexpr char kSuffix[] = ".tmp";

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes the rename itself durable; a failure here loses nothing, the new
// content is already in place.
void syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
  std::string pattern = directoryOf(target) + "/." + baseNameOf(target) + ".XXXXXX" + kSuffix;
  int fd;
  do {
    fd = ::mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  path_ = pattern;
  file_ = FileHandle(fd);
}

TemporaryFile::~TemporaryFile() {
  file_.close();
  if (!renamed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool TemporaryFile::flush() {
  return file_.sync() && file_.close();
}

bool TemporaryFile::replaceTarget() {
  if (!renameFile(path_, target_)) return false;
  renamed_ = true;
  syncDirectory(directoryOf(target_));
  return true;
}

}  // namespace tarnwick
