#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/interruption.h"

namespace tarnwick {
namespace {

constexpr char kPrefix[] = ".";
constexpr char kUniquePart[] = ".XXXXXX";
constexpr char kSuffix[] = ".tmp";
constexpr std::size_t kAddedBytes = sizeof kPrefix + sizeof kUniquePart + sizeof kSuffix - 3;

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest name the directory takes; NAME_MAX where it does not say.
std::size_t nameLimitOf(const std::string& directory) {
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

bool isUtf8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The target's name, cut so that the temporary name fits the directory's
// limit however long the target's is; a cut never splits a UTF-8 character,
// so the name still reads as the archive's when a user finds it. The random
// part keeps shortened names unique.
std::string namePartFor(const std::string& baseName, std::size_t nameLimit) {
  const std::size_t room = nameLimit > kAddedBytes ? nameLimit - kAddedBytes : 0;
  if (baseName.size() <= room) return baseName;
  std::size_t cut = room;
  while (cut > 0 && isUtf8Continuation(baseName[cut]))
    --cut;
  return baseName.substr(0, cut);
}

mode_t permissionsOfNewFiles() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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
  const std::string directory = directoryOf(target);
  std::string pattern = directory + "/" + kPrefix +
                        namePartFor(baseNameOf(target), nameLimitOf(directory)) + kUniquePart +
                        kSuffix;
  int fd;
  do {
    fd = ::mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
  } while (fd < 0 && retriesAfter(errno));
  if (fd < 0) return;
  path_ = pattern;
  file_ = FileHandle(fd);
}

TemporaryFile::~TemporaryFile() {
  file_.close();
  if (!renamed_ && !path_.empty()) ::unlink(path_.c_str());
}

bool TemporaryFile::takeTargetPermissions() {
  struct stat status {};
  const bool plainTarget = ::lstat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  const mode_t mode = plainTarget ? status.st_mode & 07777 : permissionsOfNewFiles();
  return file_.isOpen() && ::fchmod(file_.descriptor(), mode) == 0;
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
