// "-add ARCHIVE FILE...": appends one entry per named file. Each source is
// read twice: the first pass counts byte frequencies (and folds the CF
// value), the second packs it behind the header. Whatever goes wrong while
// an entry is being written - a failed write, a source that changed, a
// termination signal - the archive is cut back to where that entry began,
// so a failure we can see never leaves a half-written entry behind.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "archive/entry_header_writer.h"
#include "codec/bit_packer.h"
#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/interruption.h"

namespace tarnwick {
namespace {

enum class FileOutcome {
  added,
  skipped,      // reported; the command goes on with the next name
  endsCommand,  // reported; no further names are processed
};

// The scanner reads back at most 100 name bytes and ends a name at ">".
bool isStorableName(std::string_view name) {
  return name.size() <= static_cast<std::size_t>(entry_format::kMaxNameLength) &&
         name.find('>') == std::string_view::npos;
}

FileHandle openOrCreateArchive(const std::string& path) {
  FileHandle archive = FileHandle::openReadWrite(path);
  // Only a file that does not exist yet is created: an archive that merely
  // failed to open read-write is never replaced by an empty one.
  if (!archive.isOpen()) archive = FileHandle::createExclusive(path);
  return archive;
}

class AddSession {
 public:
  AddSession(FileHandle& archive, const std::string& archivePath, const Settings& settings)
      : archive_(archive),
        settings_(settings),
        reader_(settings.ReadBuffer),
        packer_(archive, settings.WriteBuffer),
        directory_(archivePath) {}

  // False when the existing archive is damaged so that nothing appended
  // after its end could ever be found again.
  bool acceptsNewEntries() {
    if (directory_.headerCorrupted() || directory_.lastEntryTruncated()) {
      printFatal(messages::kArchiveDamaged);
      return false;
    }
    archiveEnd_ = archive_.seek(0, Origin::end);
    if (archiveEnd_ < 0) {
      printFatal(messages::kArchiveWriteFailed);
      return false;
    }
    return true;
  }

  FileOutcome addFile(const std::string& name);

 private:
  bool readFirstPass();
  FileOutcome writeEntry(const std::string& name);
  FileOutcome withdraw(const char* reason);

  FileHandle& archive_;
  const Settings& settings_;
  SourceReader reader_;
  HuffmanTree tree_;
  EntryHeaderWriter headerWriter_;
  BitPacker packer_;
  ArchiveDirectory directory_;   // as scanned before this command added anything
  std::int64_t archiveEnd_ = 0;  // archive length after the last complete entry
};

FileOutcome AddSession::addFile(const std::string& name) {
  if (directory_.contains(name)) {
    printFormatted(messages::kAlreadyAddedFormat, name.c_str());
    noteFailure();
    return FileOutcome::skipped;
  }
  if (!isStorableName(name)) {
    printFatal(messages::kNameNotStorable);
    return FileOutcome::skipped;
  }
  FileHandle source = FileHandle::openReadOnly(name);
  if (!source.isOpen() || !source.isRegularFile()) {
    printFatal(messages::kSourceOpenFailed);
    return FileOutcome::endsCommand;
  }
  reader_.open(source, name);
  if (reader_.fileSize() > entry_format::kMaxOffset) {
    printFatal(messages::kSourceTooLarge);
    return FileOutcome::skipped;
  }
  if (!readFirstPass()) return FileOutcome::endsCommand;
  printText(messages::kReadingComplete);
  tree_.build(reader_);
  return writeEntry(name);
}

// Counts (and folds) every byte; false, reported, when the pass did not
// see exactly the measured size or a termination signal arrived.
bool AddSession::readFirstPass() {
  const bool computeCf = settings_.skipCF == 0;
  std::int64_t counted = 0;
  while ((computeCf ? reader_.readCountingCF() : reader_.readCounting()) != 0) {
    counted += reader_.filled();
    reader_.resetFill();
    if (terminationRequested()) {
      printFatal(messages::kInterrupted);
      return false;
    }
  }
  if (!computeCf) reader_.setCfValue(kCfNotComputed);
  if (reader_.readFailed()) {
    printFatal(messages::kSourceOpenFailed);
    return false;
  }
  if (counted != reader_.fileSize()) {
    printFatal(messages::kSourceShrank);
    return false;
  }
  return true;
}

FileOutcome AddSession::writeEntry(const std::string& name) {
  const auto& description = tree_.description();
  const std::int64_t entryEnd = archiveEnd_ + entry_format::kFixedBytes +
                                static_cast<std::int64_t>(name.size()) + description.byteLength() +
                                BitPacker::packedLength(reader_.frequency(), tree_);
  if (entryEnd > entry_format::kMaxOffset) {
    reader_.close();
    printFatal(messages::kArchiveTooLarge);
    return FileOutcome::skipped;
  }
  packer_.bind(reader_, tree_);
  if (!headerWriter_.writeHeader(archive_, name, static_cast<std::int32_t>(reader_.fileSize()),
                                 reader_.cfValue(), description.bytes())) {
    reader_.close();
    return withdraw(messages::kArchiveWriteFailed);
  }
  switch (packer_.encode()) {
    case PackResult::packed:
      break;
    case PackResult::writeFailed:
      return withdraw(messages::kArchiveWriteFailed);
    case PackResult::sourceShrank:
      return withdraw(messages::kSourceShrank);
    case PackResult::interrupted:
      return withdraw(messages::kInterrupted);
  }
  if (!headerWriter_.patchNextOffset()) return withdraw(messages::kArchiveWriteFailed);
  archiveEnd_ = entryEnd;
  printText(messages::kPackingComplete);
  return FileOutcome::added;
}

// Cuts the archive back to its length before the entry being written.
FileOutcome AddSession::withdraw(const char* reason) {
  (void)archive_.truncate(archiveEnd_);
  printFatal(reason);
  return FileOutcome::endsCommand;
}

}  // namespace

void addCommand(int argc, const char* const* argv, Settings& settings) {
  if (argc < 4) {
    printUsageError(messages::kNoFilesSpecified);
    return;
  }
  const std::string archivePath = argv[2];
  FileHandle archive = openOrCreateArchive(archivePath);
  if (!archive.isOpen()) {
    printFatal(messages::kArchiveCreateFailed);
    return;
  }
  settings = loadSettings();
  watchTerminationSignals();
  AddSession session(archive, archivePath, settings);
  if (!session.acceptsNewEntries()) return;
  for (int i = 3; i < argc; ++i) {
    if (session.addFile(argv[i]) == FileOutcome::endsCommand) break;
    if (terminationRequested()) {
      printFatal(messages::kInterrupted);
      break;
    }
  }
  if (!archive.close()) printFatal(messages::kArchiveWriteFailed);
}

}  // namespace tarnwick
