// "-add ARCHIVE FILE...": appends one entry per named file. Each source is
// read twice: the first pass counts byte frequencies (and folds the CF
// value), the second packs it behind the header and checks that it reads
// the same bytes again. Whatever goes wrong while an entry is being written
// - a failed write, a source that changed, a termination signal - the
// archive is cut back to where that entry began, so a failure we can see
// never leaves a half-written entry behind. The archive is locked for the
// whole command, so a second command on it waits for this one.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "archive/entry_header_writer.h"
#include "codec/bit_packer.h"
#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/archive_lock.h"
#include "platform/file_handle.h"
#include "platform/interruption.h"

namespace tarnwick {
namespace {

enum class FileOutcome {
  added,
  skipped,      // reported as a failure; the command goes on with the next name
  endsCommand,  // reported as a failure; no further names are processed
};

ExitStatus statusOf(FileOutcome outcome) {
  return outcome == FileOutcome::added ? ExitStatus::success : ExitStatus::failure;
}

// The scanner reads back at most 100 name bytes and ends a name at ">".
bool isStorableName(std::string_view name) {
  return name.size() <= static_cast<std::size_t>(entry_format::kMaxNameLength) &&
         name.find('>') == std::string_view::npos;
}

class AddSession {
 public:
  AddSession(FileHandle& archive, const std::string& archivePath, const Settings& settings)
      : archive_(archive),
        settings_(settings),
        reader_(settings.ReadBuffer),
        headerWriter_(archive),
        packer_(archive, settings.WriteBuffer),
        directory_(archivePath) {}

  // What the scan of the existing archive reported.
  ExitStatus scanStatus() const { return directory_.scanStatus(); }
  // False, reported, when the existing archive is damaged so that nothing
  // appended after its end could ever be found again.
  [[nodiscard]] bool acceptsNewEntries() {
    if (directory_.headerCorrupted() || directory_.lastEntryTruncated()) {
      (void)printFatal(messages::kArchiveDamaged);
      return false;
    }
    // The file's own end, not the scan's: a scan that could not open the
    // archive saw no bytes at all.
    archiveEnd_ = archive_.seek(0, Origin::end);
    if (archiveEnd_ < 0) {
      (void)printFatal(messages::kArchiveWriteFailed);
      return false;
    }
    return true;
  }

  [[nodiscard]] FileOutcome addFile(const std::string& name);

 private:
  [[nodiscard]] FileOutcome storeSource(const std::string& name);
  [[nodiscard]] bool readFirstPass();
  [[nodiscard]] FileOutcome writeEntry(const std::string& name);
  // The reason names the file `about` unless that is empty.
  [[nodiscard]] FileOutcome withdraw(const char* reason, std::string_view about = {});

  FileHandle& archive_;
  const Settings& settings_;
  SourceReader reader_;
  HuffmanTree tree_;
  EntryHeaderWriter headerWriter_;
  BitPacker packer_;
  ArchiveDirectory directory_;  // as scanned before this command added anything
  // Where the next entry starts: the archive's length after the last
  // complete entry, and the archive handle's position between entries.
  std::int64_t archiveEnd_ = 0;
};

FileOutcome AddSession::addFile(const std::string& name) {
  if (directory_.contains(name)) {
    printFormatted(messages::kAlreadyAddedFormat, shownName(name).c_str());
    return FileOutcome::skipped;
  }
  if (!isStorableName(name)) {
    (void)printFatalAbout(name, messages::kNameNotStorable);
    return FileOutcome::skipped;
  }
  FileHandle source = FileHandle::openSource(name);
  const std::optional<FileStatus> status = source.status();
  // A socket cannot even be opened: it is refused like a FIFO or a device.
  if (!status && !namesSpecialFile(name)) {
    (void)printFatal(messages::kSourceOpenFailed);
    return FileOutcome::endsCommand;
  }
  if (!status || !status->regular) {
    (void)printFatalAbout(name, messages::kSourceNotRegular);
    return FileOutcome::skipped;
  }
  // By any of its names: reading the archive while appending to it would
  // store a copy that never ends where the reading does.
  if (source.sameFileAs(archive_)) {
    (void)printFatalAbout(name, messages::kSourceIsArchive);
    return FileOutcome::skipped;
  }
  if (status->size > entry_format::kMaxOffset) {
    (void)printFatalAbout(name, messages::kSourceTooLarge);
    return FileOutcome::skipped;
  }
  reader_.open(std::move(source), name, status->size);
  const FileOutcome outcome = storeSource(name);
  reader_.close();
  return outcome;
}

// Both passes over the source the reader has just been opened on.
FileOutcome AddSession::storeSource(const std::string& name) {
  const EntryProgress progress(name, reader_.fileSize(), 2 * reader_.fileSize());  // both passes
  if (!readFirstPass()) return FileOutcome::endsCommand;
  printText(messages::kReadingComplete);
  tree_.build(reader_.frequency());
  return writeEntry(name);
}

// Counts (and folds) the measured size; false, reported, when the file
// ended before that or a termination signal arrived.
bool AddSession::readFirstPass() {
  const bool computeCf = settings_.skipCF == 0;
  std::int64_t counted = 0;
  while (counted < reader_.fileSize() &&
         (computeCf ? reader_.readCountingCF() : reader_.readCounting()) != 0) {
    counted += reader_.filled();
    reader_.resetFill();
    if (terminationRequested()) {
      (void)printFatal(messages::kInterrupted);
      return false;
    }
  }
  if (!computeCf) reader_.setCfValue(kCfNotComputed);
  // A read given up because a termination request arrived is the signal's
  // doing, not the file's.
  if (terminationRequested()) {
    (void)printFatal(messages::kInterrupted);
    return false;
  }
  if (reader_.readFailed()) {
    (void)printFatal(messages::kSourceOpenFailed);
    return false;
  }
  if (counted != reader_.fileSize()) {
    (void)printFatalAbout(reader_.name(), messages::kSourceChanged);
    return false;
  }
  return true;
}

FileOutcome AddSession::writeEntry(const std::string& name) {
  const auto& description = tree_.description();
  const std::int64_t packedLength = BitPacker::packedLength(reader_.frequency(), tree_);
  const std::int64_t entryEnd = EntryHeaderWriter::nextOffset(
      archiveEnd_, name.size(), static_cast<std::size_t>(description.byteLength()), packedLength);
  if (entryEnd > entry_format::kMaxOffset) {
    (void)printFatalAbout(name, messages::kArchiveTooLarge);
    return FileOutcome::skipped;
  }
  if (!headerWriter_.writeHeader(archiveEnd_, name, static_cast<std::int32_t>(reader_.fileSize()),
                                 reader_.cfValue(), description.bytes(), packedLength)) {
    return withdraw(messages::kArchiveWriteFailed);
  }
  switch (packer_.encode(reader_, tree_, packedLength)) {
    case PackResult::packed:
      break;
    case PackResult::writeFailed:
      return withdraw(messages::kArchiveWriteFailed);
    case PackResult::sourceChanged:
      return withdraw(messages::kSourceChanged, name);
    case PackResult::interrupted:
      return withdraw(messages::kInterrupted);
  }
  archiveEnd_ = entryEnd;
  printText(messages::kPackingComplete);
  return FileOutcome::added;
}

// Cuts the archive back to its length before the entry being written. A
// call given up because a termination request arrived reports the signal.
FileOutcome AddSession::withdraw(const char* reason, std::string_view about) {
  const bool cutBack = archive_.truncate(archiveEnd_);
  if (terminationRequested()) {
    (void)printFatal(messages::kInterrupted);
  } else if (!about.empty()) {
    (void)printFatalAbout(about, reason);
  } else {
    (void)printFatal(reason);
  }
  if (!cutBack) (void)printFatal(messages::kCutBackFailed);
  return FileOutcome::endsCommand;
}

}  // namespace

ExitStatus addCommand(int argc, const char* const* argv, Settings& settings) {
  if (argc < 4) return printUsageError(messages::kNoFilesSpecified);
  const std::string archivePath = resolvedPath(argv[2]);
  if (refusesArchivePath(argv[2], archivePath)) return ExitStatus::failure;
  FileHandle archive = FileHandle::openOrCreate(archivePath);
  if (!archive.isOpen()) return printFatal(messages::kArchiveCreateFailed);
  // Read before the lock, so that no wait on the settings file holds it.
  settings = loadSettings();
  const ArchiveLock lock(archive, archivePath, LockKind::exclusive);
  watchTerminationSignals();
  AddSession session(archive, archivePath, settings);
  ExitStatus status = session.scanStatus();
  if (!session.acceptsNewEntries()) return ExitStatus::failure;
  for (int i = 3; i < argc; ++i) {
    const FileOutcome outcome = session.addFile(argv[i]);
    status = worse(status, statusOf(outcome));
    if (outcome == FileOutcome::endsCommand) break;
    if (terminationRequested()) {
      status = worse(status, printFatal(messages::kInterrupted));
      break;
    }
  }
  if (!archive.close()) status = worse(status, printFatal(messages::kArchiveWriteFailed));
  return status;
}

}  // namespace tarnwick
