// The state a process inherits from whoever started it, put right before
// any command runs: a shell may hand over closed standard descriptors and
// signal dispositions that would end the program in the middle of a write.
#pragma once

namespace tarnwick {

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed,
// so that no file the program opens later can take their place (an archive
// opened as descriptor 1 would receive the console text). Must run before
// anything else is opened.
void fillClosedStandardDescriptors();

// Ignores SIGXFSZ and SIGPIPE: a write beyond the file-size limit then fails
// with EFBIG and a console write into a closed pipe fails with EPIPE, and
// each command reports and undoes its work as for any failed write instead
// of being killed half-way.
void ignoreSignalsOfFailedWrites();

}  // namespace tarnwick
