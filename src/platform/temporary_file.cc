#include "platform/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

#include "platform/interruption.h"
#include "platform/nameless_file.h"

namespace tarnwick {
namespace {

constexpr char kPrefix[] = ".";
constexpr char kUniquePart[] = ".XXXXXX";
constexpr char kSuffix[] = ".tmp";
constexpr std::size_t kAddedBytes = sizeof kPrefix + sizeof kUniquePart + sizeof kSuffix - 3;
// The random characters of a unique name, as mkostemps chooses them.
constexpr std::string_view kUniqueCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomBytes = sizeof kUniquePart - 2;
// Tries at a fresh random name before giving up on linking a file.
constexpr int kNameAttempts = 100;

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

// ".<name>.XXXXXX.tmp" beside target.
std::string patternFor(const std::string& target) {
  const std::string directory = directoryOf(target);
  return directory + "/" + kPrefix + namePartFor(baseNameOf(target), nameLimitOf(directory)) +
         kUniquePart + kSuffix;
}

// Whether name is one that pattern (a bare name) gives.
bool isUniqueNameOf(std::string_view name, std::string_view pattern) {
  const std::size_t randomAt = pattern.size() - (sizeof kSuffix - 1) - kRandomBytes;
  if (name.size() != pattern.size() || name.substr(0, randomAt) != pattern.substr(0, randomAt) ||
      !name.ends_with(kSuffix))
    return false;
  return std::ranges::all_of(name.substr(randomAt, kRandomBytes), [](char c) {
    return kUniqueCharacters.find(c) != std::string_view::npos;
  });
}

// The pattern with its random part filled in; empty when the system gives
// no random bytes.
std::string randomNameFrom(std::string pattern) {
  std::array<unsigned char, kRandomBytes> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
    return {};
  const std::size_t randomAt = pattern.size() - (sizeof kSuffix - 1) - kRandomBytes;
  for (std::size_t i = 0; i < kRandomBytes; ++i)
    pattern[randomAt + i] = kUniqueCharacters[random[i] % kUniqueCharacters.size()];
  return pattern;
}

int createNamed(std::string& pattern) {
  int fd;
  do {
    fd = ::mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
  } while (fd < 0 && retriesAfter(errno));
  return fd;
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

TemporaryFile::TemporaryFile(const std::string& target)
    : target_(target), pattern_(patternFor(target)) {
  int fd = openNameless(AT_FDCWD, directoryOf(target).c_str(), 0600);
  if (fd < 0 && !lacksNamelessFiles(errno)) return;
  if (fd < 0) {
    std::string named = pattern_;
    fd = createNamed(named);
    if (fd < 0) return;
    path_ = named;
  }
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
  if (!file_.sync()) return false;
  // A nameless file stays open: it is linked through its descriptor.
  return path_.empty() || file_.close();
}

bool TemporaryFile::replaceTarget() {
  if (path_.empty() && !giveUniqueName()) return false;
  if (!file_.close() || !renameFile(path_, target_)) return false;
  renamed_ = true;
  syncDirectory(directoryOf(target_));
  return true;
}

// Links the complete file under a unique name, for the rename that follows
// at once (a link cannot replace the target itself).
bool TemporaryFile::giveUniqueName() {
  if (!file_.isOpen()) return false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = randomNameFrom(pattern_);
    if (name.empty()) return false;
    if (linkNameless(file_.descriptor(), AT_FDCWD, name.c_str())) {
      path_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void TemporaryFile::removeLeftovers(const std::string& target) {
  const std::string directory = directoryOf(target);
  const std::string pattern = baseNameOf(patternFor(target));
  if (pattern.size() != kAddedBytes + baseNameOf(target).size()) return;
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const int directoryFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    struct stat status {};
    if (isUniqueNameOf(entry->d_name, pattern) &&
        ::fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
      ::unlinkat(directoryFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace tarnwick
