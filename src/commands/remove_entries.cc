// "-kill ARCHIVE NAME...": rewrites the archive without the named entries.
// Kept entries are copied byte for byte, header and packed data, into a
// temporary file beside the archive with their offsets lowered by the bytes
// removed before them; the file is then renamed over the archive. Any
// failure on the way leaves the archive exactly as it was and removes the
// temporary file. The one exception is an unfinished header at the very end
// (an interrupted add): it is cut off the archive first, and said so.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/archive_lock.h"
#include "platform/byte_order.h"
#include "platform/interruption.h"
#include "platform/range_copy.h"
#include "platform/temporary_file.h"

namespace tarnwick {
namespace {

// Kept entries are copied as runs: the entries between two removed ones lie
// back to back in the archive and move down by the same amount, so each run
// is copied in large pieces, with the two offsets of every header in it
// lowered on the way. Long stretches without a header field (the packed
// data of large entries) are copied by the kernel from file to file
// (copy_file_range); the headers, and runs of small entries, go through the
// copy buffer, as everything does where the kernel declines or the archive
// ends early. The result is what writing each kept entry's header and data
// in turn would give. An entry's "Procesing" line appears once the copy
// reaches its first byte, so a failure is reported after the line of the
// entry it happened in, as when entries are copied one at a time.
class ArchiveRewrite {
 public:
  ArchiveRewrite(FileHandle& archive, TemporaryFile& temporary, std::int32_t readBufferWords)
      : archive_(archive),
        out_(temporary.file()),
        copyBuffer_(kReadUnitsPerPiece * static_cast<std::size_t>(readBufferWords) * 4),
        kernelPieceBytes_(kReadUnitsPerKernelPiece * std::int64_t{readBufferWords} * 4) {}

  // Appends one kept entry that moves down by removed bytes; false once a
  // message has been printed. The copy may lag behind until finish().
  [[nodiscard]] bool keep(const EntryRecord& record, std::int64_t removed) {
    const auto nameLength = static_cast<std::int64_t>(record.nameLength);
    const std::int64_t start = record.descriptionOffset() - entry_format::kFixedBytes - nameLength;
    if (start != runEnd_ && !finish()) return false;
    if (runStart_ == runEnd_) runStart_ = runEnd_ = start;
    kept_.push_back({
        .start = start,
        .name = record.name(),
        .fieldsAt =
            start + entry_format::kNameDelimiterBytes + nameLength + entry_format::kDataOffsetAt,
        .dataOffset = static_cast<std::uint32_t>(record.dataOffset - removed),
        .nextOffset = static_cast<std::uint32_t>(record.nextOffset - removed),
        .noData = record.nextOffset == record.dataOffset,
        .descriptionAt = record.descriptionOffset(),
        .dataAt = record.dataOffset,
        .end = record.nextOffset,
        .fileSize = record.fileSize,
    });
    runEnd_ = record.nextOffset;
    while (runEnd_ - runStart_ >= pieceBytes() || kept_.size() > kMaxPendingEntries)
      if (!copyPiece()) return false;
    return true;
  }

  // Copies what is left of the current run (and prints its lines).
  [[nodiscard]] bool finish() {
    while (runStart_ < runEnd_)
      if (!copyPiece()) return false;
    progress_.reset();
    return true;
  }

 private:
  // The data offset and next offset fields, written anew in every header.
  static constexpr std::int64_t kOffsetFieldsBytes =
      entry_format::kNextOffsetAt + entry_format::kFieldBytes - entry_format::kDataOffsetAt;
  // The copy through the buffer reads and writes this many read units
  // (ReadBuffer x 4 bytes) at once: 256 KiB with the default ReadBuffer.
  static constexpr std::size_t kReadUnitsPerPiece = 16;
  // What the kernel copies at once, 1 MiB with the default ReadBuffer:
  // large enough that a call costs little beside its bytes, small enough
  // that an interruption is noticed soon.
  static constexpr std::int64_t kReadUnitsPerKernelPiece = 64;
  // Below this a stretch is copied through the buffer: a call of its own
  // would cost more than the two copies of its bytes it saves.
  static constexpr std::int64_t kKernelMinBytes = std::int64_t{64} << 10;
  // The copy catches up once this many entries wait for it, whatever the
  // bytes, so that a run of empty entries needs little memory.
  static constexpr std::size_t kMaxPendingEntries = 4096;

  // A kept entry the copy has not finished with: its line, and its two
  // offsets as the new archive stores them.
  struct KeptEntry {
    std::int64_t start;
    std::string_view name;
    std::int64_t fieldsAt;  // archive offset of the data offset field
    std::uint32_t dataOffset;
    std::uint32_t nextOffset;
    // The entry has no packed data, so description bytes beyond the end of
    // the file read as zeros, as the scan took them.
    bool noData;
    std::int64_t descriptionAt;
    std::int64_t dataAt;  // the packed data, in the archive
    std::int64_t end;
    std::int64_t fileSize;  // of the stored file
  };

  std::int64_t pieceBytes() const {
    return copyInKernel_ ? kernelPieceBytes_ : static_cast<std::int64_t>(copyBuffer_.size());
  }

  [[nodiscard]] bool copyPiece() {
    if (terminationRequested()) return failAt(runStart_, messages::kInterrupted);
    const std::int64_t plain = plainBytesAhead();
    if (copyInKernel_ && plain >= kKernelMinBytes)
      return copyPieceInKernel(std::min(plain, kernelPieceBytes_));
    return copyPieceThroughBuffer(bufferedPieceBytes());
  }

  // The bytes from runStart_ on before the next offset field.
  std::int64_t plainBytesAhead() const {
    for (const KeptEntry& entry : kept_)
      if (entry.fieldsAt + kOffsetFieldsBytes > runStart_)
        return std::max<std::int64_t>(entry.fieldsAt - runStart_, 0);
    return runEnd_ - runStart_;
  }

  // A buffer full, or less where a stretch for the kernel begins within it.
  std::int64_t bufferedPieceBytes() const {
    std::int64_t end = std::min(runEnd_, runStart_ + static_cast<std::int64_t>(copyBuffer_.size()));
    if (!copyInKernel_) return end - runStart_;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::int64_t fieldsEnd = kept_[i].fieldsAt + kOffsetFieldsBytes;
      if (fieldsEnd <= runStart_) continue;
      if (fieldsEnd >= end) break;
      const std::int64_t nextFields = i + 1 < kept_.size() ? kept_[i + 1].fieldsAt : runEnd_;
      if (nextFields - fieldsEnd >= kKernelMinBytes) return fieldsEnd - runStart_;
    }
    return end - runStart_;
  }

  // Copies a stretch without offset fields from file to file.
  [[nodiscard]] bool copyPieceInKernel(std::int64_t length) {
    const RangeCopyResult copy = copyRange(archive_, runStart_, out_, length);
    advance(copy.copied);
    switch (copy.end) {
      case RangeCopyEnd::complete:
        return true;
      case RangeCopyEnd::refused:
      case RangeCopyEnd::sourceEnded:
        // The buffer copies the rest, and finds out whether the archive
        // really ends early.
        copyInKernel_ = false;
        return true;
      case RangeCopyEnd::failed:
        break;
    }
    if (terminationRequested()) return failAt(runStart_, messages::kInterrupted);
    return failAt(runStart_, isWriteSideError(copy.error) ? messages::kTempWriteFailed
                                                          : messages::kArchiveReadFailed);
  }

  [[nodiscard]] bool copyPieceThroughBuffer(std::int64_t bytes) {
    const auto length = static_cast<std::size_t>(bytes);
    const std::span piece(copyBuffer_.data(), length);
    if (!readPiece(piece)) return false;
    lowerOffsets(piece);
    if (!out_.writeAll(piece)) {
      // The bytes the file took show which entry the write stopped in.
      const std::int64_t size = out_.seek(0, Origin::end);
      const std::int64_t took = size < written_ ? 0 : size - written_;
      return failAt(runStart_ + took, messages::kTempWriteFailed);
    }
    advance(static_cast<std::int64_t>(length));
    return true;
  }

  // The copy has reached `bytes` further into the run: its progress, the
  // lines of the entries it reached, and the entries it is done with.
  void advance(std::int64_t bytes) {
    written_ += bytes;
    noteDataCopied(runStart_, runStart_ + bytes);
    runStart_ += bytes;
    printLinesBefore(runStart_);
    while (!kept_.empty() && kept_.front().fieldsAt + kOffsetFieldsBytes <= runStart_ &&
           printed_ > 0) {
      kept_.pop_front();
      --printed_;
    }
  }

  // Data running past the end of the archive (a truncated entry) is a short
  // read as well: the copy would not be a faithful one.
  [[nodiscard]] bool readPiece(std::span<std::uint8_t> piece) {
    if (archiveAt_ != runStart_ && archive_.seek(runStart_, Origin::start) < 0) {
      archiveAt_ = -1;
      return failAt(runStart_, messages::kArchiveReadFailed);
    }
    archiveAt_ = -1;
    std::size_t got = 0;
    while (got < piece.size()) {
      const std::int32_t count = archive_.read(piece.subspan(got));
      if (count < 0)
        return failAt(runStart_ + static_cast<std::int64_t>(got), messages::kArchiveReadFailed);
      if (count == 0) break;
      got += static_cast<std::size_t>(count);
    }
    const std::int64_t reached = runStart_ + static_cast<std::int64_t>(got);
    if (got == piece.size()) {
      archiveAt_ = reached;
      return true;
    }
    const KeptEntry& last = kept_.back();
    if (!last.noData || reached <= last.descriptionAt)
      return failAt(reached, messages::kArchiveReadFailed);
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(got), piece.end(), 0);
    return true;
  }

  static std::array<std::uint8_t, kOffsetFieldsBytes> offsetFieldsOf(const KeptEntry& entry) {
    std::array<std::uint8_t, kOffsetFieldsBytes> fields;
    storeLe32(fields.data(), entry.dataOffset);
    storeLe32(fields.data() + entry_format::kFieldBytes, entry.nextOffset);
    return fields;
  }

  // Stores the lowered offsets of every header whose fields lie (in part)
  // in the piece.
  void lowerOffsets(std::span<std::uint8_t> piece) {
    const std::int64_t pieceEnd = runStart_ + static_cast<std::int64_t>(piece.size());
    for (const KeptEntry& entry : kept_) {
      if (entry.fieldsAt >= pieceEnd) break;
      const auto fields = offsetFieldsOf(entry);
      for (std::int64_t i = 0; i < kOffsetFieldsBytes; ++i) {
        const std::int64_t at = entry.fieldsAt + i - runStart_;
        if (at >= 0 && at < static_cast<std::int64_t>(piece.size()))
          piece[static_cast<std::size_t>(at)] = fields[static_cast<std::size_t>(i)];
      }
    }
  }

  // Prints the line of every kept entry that starts before offset; the
  // last of them is the one whose progress is shown.
  void printLinesBefore(std::int64_t offset) {
    for (; printed_ < kept_.size() && kept_[printed_].start < offset; ++printed_) {
      const KeptEntry& entry = kept_[printed_];
      progress_.reset();
      printFormatted(messages::kProcessingFormat, shownName(entry.name).c_str());
      progress_.emplace(entry.name, entry.fileSize, entry.end - entry.dataAt);
      progressData_ = {entry.dataAt, entry.end};
    }
  }

  // The packed data of the entry in progress that lies in from ... to.
  void noteDataCopied(std::int64_t from, std::int64_t to) {
    if (!progress_) return;
    const std::int64_t bytes =
        std::min(to, progressData_.second) - std::max(from, progressData_.first);
    if (bytes > 0) noteProgress(bytes);
  }

  // The copy stopped at archive offset `at`: the lines up to the entry that
  // holds it, then the reason.
  bool failAt(std::int64_t at, const char* reason) {
    printLinesBefore(at + 1);
    (void)printFatal(reason);
    return false;
  }

  FileHandle& archive_;
  FileHandle& out_;
  std::vector<std::uint8_t> copyBuffer_;
  const std::int64_t kernelPieceBytes_;
  std::deque<KeptEntry> kept_;   // entries of the run not yet copied whole
  std::size_t printed_ = 0;      // how many of kept_ have had their line
  std::int64_t runStart_ = 0;    // first archive byte of the run not yet copied
  std::int64_t runEnd_ = 0;      // end of the last kept entry
  std::int64_t archiveAt_ = -1;  // the archive's position, -1 when unknown
  std::int64_t written_ = 0;     // bytes in the temporary file
  bool copyInKernel_ = true;     // until the kernel declines once
  std::optional<EntryProgress> progress_;
  std::pair<std::int64_t, std::int64_t> progressData_;  // its packed data
};

}  // namespace

ExitStatus killCommand(int argc, const char* const* argv, Settings& settings) {
  if (argc < 3) return printUsageError(messages::kInvalidParameters);
  const std::string archivePath = resolvedPath(argv[2]);
  if (refusesArchivePath(argv[2], archivePath)) return ExitStatus::failure;
  settings = loadSettings();
  const ArchiveLock lock(archivePath, LockKind::exclusive);
  ArchiveDirectory directory(archivePath);
  if (argc <= 3) {
    printWarning(messages::kFileListMissing, messages::kNothingToDo);
    return worse(directory.scanStatus(), ExitStatus::usage);
  }
  ExitStatus status = directory.scanStatus();
  // An interrupted add can leave the file ending inside its last header,
  // which hides every entry: cut that header off and go on with the
  // complete entries.
  switch (directory.cutUnfinishedEntry()) {
    case TailRepair::notNeeded:
      break;
    case TailRepair::cut:
      status = worse(status, printFatal(messages::kUnfinishedEntryCut));
      break;
    case TailRepair::failed:
      // The entries stay hidden behind the damage: looking the names up
      // would call stored names missing.
      return worse(status, printFatal(messages::kArchiveCreateFailed));
  }
  return worse(status, directory.removeEntries(argc, argv, settings.ReadBuffer));
}

ExitStatus ArchiveDirectory::removeEntries(int argc, const char* const* argv,
                                           std::int32_t readBufferWords) {
  // The exclusive lock is held: no other removal of this archive is at work.
  TemporaryFile::removeLeftovers(archivePath_);
  std::unordered_set<std::string_view> removalNames;
  ExitStatus status = ExitStatus::success;
  for (int i = 3; i < argc; ++i) {
    if (contains(argv[i])) {
      removalNames.insert(argv[i]);
    } else {
      printText(messages::kNotInArchive);
      status = ExitStatus::failure;
    }
  }
  if (removalNames.empty()) return status;

  watchTerminationSignals();
  TemporaryFile temporary(archivePath_);
  if (!temporary.file().isOpen()) return printFatal(messages::kTempCreateFailed);
  ArchiveRewrite rewrite(archive_, temporary, readBufferWords);
  std::int64_t removed = 0;
  for (std::int32_t i = 0; i < entries_.count(); ++i) {
    const EntryRecord& record = *entries_.at(i);
    if (removalNames.contains(record.name())) {
      if (!rewrite.finish()) return ExitStatus::failure;
      printFormatted(messages::kSkippingFormat, shownName(record.name()).c_str());
      removed += entrySize(record);
      continue;
    }
    if (!rewrite.keep(record, removed)) return ExitStatus::failure;
  }
  if (!rewrite.finish()) return ExitStatus::failure;
  // The new archive keeps the old one's permissions.
  if (!temporary.file().copyPermissionsFrom(archive_) || !temporary.flush())
    return printFatal(messages::kTempWriteFailed);
  // A termination request up to here abandons the rewrite, as a failure would.
  if (terminationRequested()) return printFatal(messages::kInterrupted);
  if (!temporary.replaceTarget()) return printFatal(messages::kRenameFailed);
  archive_.close();
  return status;
}

}  // namespace tarnwick
