#include "platform/output_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/interruption.h"
#include "platform/nameless_file.h"

namespace tarnwick {
namespace {

int openAtRetrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && retriesAfter(errno));
  return fd;
}

// The directory path names, resolved beneath the current directory with no
// link followed; -1 with errno set. ENOSYS (an older kernel), and EPERM or
// EINVAL (a filter or a kernel that refuses the call or its flags) mean the
// call is not there to use.
int openBeneath(const std::string& path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && retriesAfter(errno));
  return static_cast<int>(fd);
}

bool beneathMissing(int error) {
  return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG;
}

// Descends one directory at a time without following links.
int walkWithoutLinks(const std::string& path) {
  int directory = openAtRetrying(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  std::size_t start = 0;
  while (directory >= 0 && start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    const int next =
        openAtRetrying(directory, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(directory);
    directory = next;
  }
  return directory;
}

// Room for the name's own part in ".<name>.XXXXXX.part" within the
// 255 bytes a directory entry may have.
constexpr std::size_t kLeafRoom = 255 - 1 - 7 - 5;
constexpr int kNameAttempts = 100;

std::string temporaryName(const std::string& leaf) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    // Without the kernel's randomness the clock varies enough: the
    // exclusive create catches a name taken all the same.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto mixed = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(::getpid());
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mixed);
      mixed = mixed * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
  std::string name(1, '.');
  name.append(leaf, 0, kLeafRoom);
  name += '.';
  for (const unsigned char byte : random)
    name += kLetters[byte % (sizeof kLetters - 1)];
  name.append(".part");
  return name;
}

}  // namespace

OutputFiles::~OutputFiles() {
  if (cachedDirectory_ >= 0) ::close(cachedDirectory_);
}

FileHandle OutputFiles::start(const std::string& path, const FileHandle& keep) {
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const int in = directory(parent);
  if (in < 0 && in != AT_FDCWD) return FileHandle();
  if (!admits(in, leaf, keep)) {
    replaced_ = FileHandle();
    return FileHandle();
  }
  pendingDirectory_ = in;
  pendingLeaf_ = leaf;
  pendingName_.clear();
  // Private until it has the replaced file's permissions.
  const mode_t mode = replaced_.isOpen() ? 0600 : 0666;
  FileHandle file(openNameless(in, ".", mode));
  if (!file.isOpen() && lacksNamelessFiles(errno)) file = createNamed(mode);
  return file;
}

// The permissions are given last: a write by an ordinary user clears the
// set-user-ID and set-group-ID bits.
bool OutputFiles::finish(FileHandle& file) {
  const bool permitted = !replaced_.isOpen() || file.copyPermissionsFrom(replaced_);
  replaced_ = FileHandle();
  if (!permitted) {
    abandon(file);
    return false;
  }
  // Nothing stood at the path: the link itself puts the file there, unless
  // something took the path meanwhile, which the rename then replaces.
  if (pendingName_.empty() && pathWasFree_) {
    if (linkNameless(file.descriptor(), pendingDirectory_, pendingLeaf_.c_str()))
      return closeLinked(file);
    if (errno != EEXIST) {
      abandon(file);
      return false;
    }
  }
  return renameOverPath(file);
}

void OutputFiles::abandon(FileHandle& file) {
  (void)file.close();
  replaced_ = FileHandle();
  if (pendingName_.empty()) return;
  const TerminationHeld held;
  ::unlinkat(pendingDirectory_, pendingName_.c_str(), 0);
  keepOnTermination();
}

// What stands at the path decides: nothing, a link or a special file is
// simply replaced; a directory cannot be; a regular file must be one this
// user could open for writing, and never the archive being read.
bool OutputFiles::admits(int in, const std::string& leaf, const FileHandle& keep) {
  replaced_ = FileHandle();
  struct stat existing {};
  pathWasFree_ = ::fstatat(in, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0;
  if (pathWasFree_) return true;
  if (S_ISDIR(existing.st_mode)) return false;
  if (!S_ISREG(existing.st_mode)) return true;
  replaced_ =
      FileHandle(openAtRetrying(in, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  // What the open found: the file that stood there a moment before may
  // have been replaced meanwhile.
  struct stat opened {};
  struct stat kept {};
  if (!replaced_.isOpen() || ::fstat(replaced_.descriptor(), &opened) != 0 ||
      !S_ISREG(opened.st_mode))
    return false;
  return !(keep.isOpen() && ::fstat(keep.descriptor(), &kept) == 0 &&
           kept.st_dev == opened.st_dev && kept.st_ino == opened.st_ino);
}

// Where the file system has no nameless files: a file of a unique name,
// created exclusively, that a termination signal removes.
FileHandle OutputFiles::createNamed(mode_t mode) {
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  FileHandle file;
  for (int attempt = 0; attempt < kNameAttempts && !file.isOpen(); ++attempt) {
    const std::string name = temporaryName(pendingLeaf_);
    const TerminationHeld held;
    file = FileHandle(openAtRetrying(pendingDirectory_, name.c_str(), kCreate, mode));
    if (file.isOpen()) {
      removeOnTermination(pendingDirectory_, name.c_str());
      pendingName_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  return file;
}

// The file stands at its path already; a failed close takes it away again.
bool OutputFiles::closeLinked(FileHandle& file) {
  if (file.close()) return true;
  ::unlinkat(pendingDirectory_, pendingLeaf_.c_str(), 0);
  return false;
}

// A named file (a nameless one gets its unique name first) is renamed over
// the path: whatever stands there is replaced in one step.
bool OutputFiles::renameOverPath(FileHandle& file) {
  const TerminationHeld held;
  bool done = pendingName_.empty() ? linkUnderUniqueName(file) : true;
  done = file.close() && done;
  done = done && ::renameat(pendingDirectory_, pendingName_.c_str(), pendingDirectory_,
                            pendingLeaf_.c_str()) == 0;
  if (!done && !pendingName_.empty()) ::unlinkat(pendingDirectory_, pendingName_.c_str(), 0);
  keepOnTermination();
  return done;
}

// Called with the termination signals held, so that the name is never
// left behind by one.
bool OutputFiles::linkUnderUniqueName(const FileHandle& file) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temporaryName(pendingLeaf_);
    if (linkNameless(file.descriptor(), pendingDirectory_, name.c_str())) {
      removeOnTermination(pendingDirectory_, name.c_str());
      pendingName_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

int OutputFiles::directory(const std::string& path) {
  if (path.empty()) return AT_FDCWD;
  if (cachedDirectory_ >= 0 && path == cachedPath_) return cachedDirectory_;
  if (cachedDirectory_ >= 0) ::close(cachedDirectory_);
  cachedDirectory_ = openDirectory(path);
  cachedPath_ = path;
  return cachedDirectory_;
}

int OutputFiles::openDirectory(const std::string& path) {
  if (!beneathUnavailable_) {
    const int fd = openBeneath(path);
    if (fd >= 0 || !beneathMissing(errno)) return fd;
    beneathUnavailable_ = true;
  }
  return walkWithoutLinks(path);
}

}  // namespace tarnwick
