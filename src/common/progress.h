// Progress of long work on one entry, for a user watching a terminal: while
// standard error is a terminal (and the process runs in its foreground),
// an entry that has taken more than about a second, or that is large, gets
// one line there with its name, the share of its bytes done and the speed,
// redrawn at most ten times a second. The line sits below the line the
// messages are on and is erased, with the cursor put back where it was,
// before anything is written to standard output, so messages read as they
// would without it. Nothing is ever written to standard error otherwise.
//
// The work reports bytes as they are read (noteProgress); the clock is
// looked at only every few hundred KiB, so the cost per chunk is an
// addition and a comparison.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// The work on one entry, from construction to destruction: fileSize is the
// size of the stored file (what decides whether the line shows at once),
// totalBytes what the entry's reads add up to when it is done (both passes
// of an add, the packed data of a decode).
class EntryProgress final {
 public:
  EntryProgress(std::string_view name, std::int64_t fileSize, std::int64_t totalBytes);
  ~EntryProgress();
  EntryProgress(const EntryProgress&) = delete;
  EntryProgress& operator=(const EntryProgress&) = delete;
};

// Bytes of the current entry just read; nothing when no entry is under way.
void noteProgress(std::int64_t bytes);

// Takes the progress line off the terminal, if one is shown.
void eraseProgress();

}  // namespace tarnwick
