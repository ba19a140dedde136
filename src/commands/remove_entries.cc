// "-kill ARCHIVE NAME...": rewrites the archive without the named entries.
// Kept entries are copied byte for byte, header and packed data, into a
// temporary file beside the archive with their offsets lowered by the bytes
// removed before them; the file is then renamed over the archive. Any
// failure on the way leaves the archive exactly as it was and removes the
// temporary file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_directory.h"
#include "archive/entry_format.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/archive_lock.h"
#include "platform/interruption.h"
#include "platform/temporary_file.h"

namespace tarnwick {
namespace {

// Writes one kept entry's header with its shifted offsets.
bool writeShiftedHeader(FileHandle& out, const EntryRecord& record, std::int64_t removed) {
  return out.writeAll(entry_format::encodeHeader(
      record.name, record.fileSize, record.cfValue,
      static_cast<std::uint32_t>(record.dataOffset - removed),
      static_cast<std::uint32_t>(record.nextOffset - removed), record.description));
}

class ArchiveRewrite {
 public:
  ArchiveRewrite(FileHandle& archive, TemporaryFile& temporary, std::int32_t readBufferWords)
      : archive_(archive),
        out_(temporary.file()),
        copyBuffer_(static_cast<std::size_t>(readBufferWords) * 4) {}

  // Appends one kept entry; false once a message has been printed.
  [[nodiscard]] bool keep(const EntryRecord& record, std::int64_t removed) {
    if (!writeShiftedHeader(out_, record, removed)) return fail(messages::kTempWriteFailed);
    if (archive_.seek(record.dataOffset, Origin::start) < 0)
      return fail(messages::kArchiveReadFailed);
    std::int64_t remaining = static_cast<std::int64_t>(record.nextOffset) - record.dataOffset;
    const EntryProgress progress(record.name, remaining);
    while (remaining > 0) {
      if (terminationRequested()) return fail(messages::kInterrupted);
      const auto piece = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining, static_cast<std::int64_t>(copyBuffer_.size())));
      const std::int32_t got = archive_.read(std::span(copyBuffer_.data(), piece));
      // Data running past the end of the archive (a truncated entry) is a
      // short read as well: the copy would not be a faithful one.
      if (got <= 0) return fail(messages::kArchiveReadFailed);
      if (!out_.writeAll(std::span(copyBuffer_.data(), static_cast<std::size_t>(got)))) {
        return fail(messages::kTempWriteFailed);
      }
      remaining -= got;
      noteProgress(got);
    }
    return true;
  }

 private:
  static bool fail(const char* reason) {
    (void)printFatal(reason);
    return false;
  }

  FileHandle& archive_;
  FileHandle& out_;
  std::vector<std::uint8_t> copyBuffer_;
};

}  // namespace

ExitStatus killCommand(int argc, const char* const* argv, Settings& settings) {
  if (argc < 3) return printUsageError(messages::kInvalidParameters);
  const std::string archivePath = resolvedPath(argv[2]);
  const ArchiveLock lock(archivePath, LockKind::exclusive);
  ArchiveDirectory directory(archivePath);
  settings = loadSettings();
  if (argc <= 3) {
    printWarning(messages::kFileListMissing, messages::kNothingToDo);
    return worse(directory.scanStatus(), ExitStatus::usage);
  }
  return worse(directory.scanStatus(), directory.removeEntries(argc, argv, settings.ReadBuffer));
}

ExitStatus ArchiveDirectory::removeEntries(int argc, const char* const* argv,
                                           std::int32_t readBufferWords) {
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
    if (removalNames.contains(record.name)) {
      printFormatted(messages::kSkippingFormat, shownName(record.name).c_str());
      removed += entrySize(record);
      continue;
    }
    printFormatted(messages::kProcessingFormat, shownName(record.name).c_str());
    if (!rewrite.keep(record, removed)) return ExitStatus::failure;
  }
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
