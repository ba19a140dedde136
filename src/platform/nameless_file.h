// Files that have no name until they are complete (O_TMPFILE): a run
// killed while it writes one (SIGKILL, a power cut) leaves nothing in the
// directory, as the system frees such a file with its last descriptor. The
// complete file is then linked under a name by its descriptor (through
// /proc/self/fd where the kernel allows no other way). Where the kernel or
// the file system has no such files, callers create a named file instead.
#pragma once

#include <sys/types.h>

namespace tarnwick {

// A nameless file open read-write in the directory `path` names (relative
// to `directory`: AT_FDCWD or an open directory), created with `mode` less
// the umask; -1 with errno. The error is EOPNOTSUPP also where the file
// might never be named afterwards (no /proc, which older kernels need).
int openNameless(int directory, const char* path, mode_t mode);
// The error openNameless() gave says the kernel or the file system has no
// nameless files, rather than that this one could not be created.
bool lacksNamelessFiles(int error);
// Gives the nameless file open as `fd` the name `name` in `directory`.
// A link never replaces anything: false with EEXIST where the name is
// taken (by a symbolic link too, which is not followed).
[[nodiscard]] bool linkNameless(int fd, int directory, const char* name);

}  // namespace tarnwick
