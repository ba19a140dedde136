// The scan of a damaged archive. It follows the chain of entries as the
// archiver's scan does while each entry it reaches proves intact, so an
// undamaged archive is read once, entry after entry. Where an entry does
// not prove, the bytes from there on count as damaged and every later "<"
// is tried as the start of an entry (a byte search, no parsing, between
// them); the first that proves ends the damaged stretch and resumes the
// chain. Taking each proven entry whole means a header inside the packed
// data of a proven entry is never tried.
//
// Memory stays the same whatever the file size: one window of the file for
// the headers, the decoder's buffers and one entry's tree, and one output
// buffer. Entries are written (or listed) as they are found, in file order.
#include "commands/salvage.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "archive/entry_format.h"
#include "commands/entry_recovery.h"
#include "common/messages.h"
#include "common/progress.h"
#include "common/salvage_messages.h"
#include "platform/archive_lock.h"
#include "platform/interruption.h"
#include "platform/temporary_file.h"

namespace tarnwick {
namespace {

namespace format = entry_format;
namespace text = salvage_messages;

constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
constexpr std::size_t kOutputBufferBytes = std::size_t{256} << 10;

// A stretch of the damaged file held in memory, refilled from wherever it
// is asked for. Reads move the file, which the decoder moves too, so every
// refill moves it first.
class ScanWindow final {
 public:
  ScanWindow(FileHandle& input, std::int64_t length)
      : input_(input), length_(length), buffer_(kWindowBytes) {}

  // The file from offset on, as much as the window holds; at least
  // EntryRecovery::kCandidateBytes of it, or up to the end of the file.
  // Empty at the end of the file and after a failed read.
  std::span<const std::uint8_t> from(std::int64_t offset) {
    const std::int64_t wanted =
        std::min<std::int64_t>(EntryRecovery::kCandidateBytes, length_ - offset);
    if (offset < start_ || offset + wanted > start_ + fill_) refill(offset);
    if (offset < start_ || offset >= start_ + fill_) return {};
    return std::span(buffer_).subspan(static_cast<std::size_t>(offset - start_),
                                      static_cast<std::size_t>(start_ + fill_ - offset));
  }

  bool failed() const { return failed_; }

 private:
  void refill(std::int64_t offset) {
    start_ = offset;
    fill_ = 0;
    if (input_.seek(offset, Origin::start) != offset) {
      failed_ = true;
      return;
    }
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), length_ - offset));
    while (static_cast<std::size_t>(fill_) < wanted) {
      const std::int32_t count = input_.read(std::span(buffer_).subspan(
          static_cast<std::size_t>(fill_), wanted - static_cast<std::size_t>(fill_)));
      if (count <= 0) {
        // The file is shorter than it was measured, or cannot be read.
        failed_ = true;
        return;
      }
      fill_ += count;
    }
  }

  FileHandle& input_;
  std::int64_t length_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t start_ = 0;  // file offset of buffer_[0]
  std::int64_t fill_ = 0;   // bytes of the file in buffer_
  bool failed_ = false;
};

// The new archive, written through a temporary file beside it: each kept
// entry's header with its offsets moved to where it now stands, then its
// description and packed data copied as they are.
class RecoveredArchive final {
 public:
  explicit RecoveredArchive(const std::string& target)
      : temporary_(target), buffer_(kOutputBufferBytes) {}

  bool isOpen() { return temporary_.file().isOpen(); }

  // False once a message has been printed.
  [[nodiscard]] bool append(const RecoveredEntry& entry, FileHandle& input) {
    const std::int64_t dataOffset = written_ + entry.headerLength + entry.descriptionLength;
    const std::int64_t nextOffset = dataOffset + entry.packedLength();
    if (nextOffset > format::kMaxOffset) return fail(text::kOutputTooLarge);
    const std::vector<std::uint8_t> header =
        format::encodeHeader(entry.name, entry.fields.fileSize, entry.fields.cfValue,
                             static_cast<std::uint32_t>(dataOffset),
                             static_cast<std::uint32_t>(nextOffset), entry.storedDescription());
    return put(header) && copy(input, entry.dataStart(), entry.packedLength());
  }

  // Flushes everything to disk and renames the file into place.
  [[nodiscard]] bool finish() {
    if (!writeBuffer()) return false;
    if (!temporary_.takeTargetPermissions() || !temporary_.flush())
      return fail(messages::kTempWriteFailed);
    if (terminationRequested()) return fail(messages::kInterrupted);
    if (!temporary_.replaceTarget()) return fail(messages::kRenameFailed);
    return true;
  }

 private:
  bool put(std::span<const std::uint8_t> bytes) {
    if (fill_ + bytes.size() > buffer_.size() && !writeBuffer()) return false;
    if (bytes.size() > buffer_.size()) return write(bytes);
    std::memcpy(buffer_.data() + fill_, bytes.data(), bytes.size());
    fill_ += bytes.size();
    written_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }

  // The packed data is read straight into the free part of the buffer.
  bool copy(FileHandle& input, std::int64_t from, std::int64_t length) {
    if (input.seek(from, Origin::start) != from) return fail(messages::kArchiveReadFailed);
    while (length > 0) {
      if (fill_ == buffer_.size() && !writeBuffer()) return false;
      const std::size_t room =
          std::min<std::size_t>(buffer_.size() - fill_, static_cast<std::size_t>(length));
      const std::int32_t count = input.read(std::span(buffer_).subspan(fill_, room));
      if (count <= 0) return fail(messages::kArchiveReadFailed);
      fill_ += static_cast<std::size_t>(count);
      written_ += count;
      length -= count;
    }
    return true;
  }

  bool writeBuffer() {
    const bool written = write(std::span(buffer_).first(fill_));
    fill_ = 0;
    return written;
  }

  bool write(std::span<const std::uint8_t> bytes) {
    if (terminationRequested()) return fail(messages::kInterrupted);
    if (!temporary_.file().writeAll(bytes)) return fail(messages::kTempWriteFailed);
    return true;
  }

  static bool fail(const char* reason) {
    (void)printFatal(reason);
    return false;
  }

  TemporaryFile temporary_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;      // bytes waiting in buffer_
  std::int64_t written_ = 0;  // bytes of the new archive so far, buffered ones included
};

// After damage, the bytes before an entry's "<" are damage too and may
// hold a "<" with no ">" after it; the search meets that one first, and
// the entry proves with its name begun in the damage (nothing checks the
// name). So the reading with the shortest name is taken, from the last "<"
// of the name on: a stored name holding "<" is read whole only where the
// chain of entries reaches it.
void startAtLastOpening(RecoveredEntry& entry) {
  const std::size_t last = entry.name.rfind(static_cast<char>(format::kNameOpen));
  if (last == std::string::npos) return;
  const std::size_t cut = last + 1;
  entry.start += static_cast<std::int64_t>(cut);
  entry.headerLength -= static_cast<std::int32_t>(cut);
  entry.name.erase(0, cut);
}

// What the scan found, for the summary and the exit status.
struct Tally {
  long long entries = 0;
  long long notChecked = 0;
  long long skippedBytes = 0;
};

class Salvage final {
 public:
  Salvage(FileHandle& input, std::int64_t length, RecoveredArchive* output)
      : input_(input),
        length_(length),
        window_(input, length),
        recovery_(input, length),
        output_(output) {}

  // False once a message about a failure has been printed.
  [[nodiscard]] bool run(const std::string& path) {
    const EntryProgress progress(path, length_, length_);
    std::int64_t at = 0;
    std::int64_t damagedFrom = kNoDamage;
    while (at < length_) {
      if (terminationRequested()) return fail(messages::kInterrupted);
      const std::span<const std::uint8_t> bytes = window_.from(at);
      if (bytes.empty()) return fail(messages::kArchiveReadFailed);
      std::int64_t next = 0;
      if (bytes[0] == format::kNameOpen && recovery_.prove(at, bytes, entry_)) {
        if (damagedFrom != kNoDamage) startAtLastOpening(entry_);
        if (damagedFrom != kNoDamage) reportSkipped(damagedFrom, entry_.start);
        damagedFrom = kNoDamage;
        if (!keep()) return false;
        next = entry_.end();
        // The decoder's reads have counted the packed data already.
        noteProgress(next - at - entry_.packedLength());
      } else {
        if (damagedFrom == kNoDamage) damagedFrom = at;
        next = nextOpening(at + 1);
        if (window_.failed()) return fail(messages::kArchiveReadFailed);
        noteProgress(next - at);
      }
      at = next;
    }
    if (damagedFrom != kNoDamage) reportSkipped(damagedFrom, length_);
    return true;
  }

  const Tally& tally() const { return tally_; }

 private:
  // Where the damaged stretch under way began: none.
  static constexpr std::int64_t kNoDamage = -1;

  // The offset of the next "<" from offset on, or the end of the file.
  std::int64_t nextOpening(std::int64_t offset) {
    while (offset < length_) {
      const std::span<const std::uint8_t> bytes = window_.from(offset);
      if (bytes.empty()) return length_;
      const void* found = std::memchr(bytes.data(), format::kNameOpen, bytes.size());
      if (found != nullptr)
        return offset + (static_cast<const std::uint8_t*>(found) - bytes.data());
      offset += static_cast<std::int64_t>(bytes.size());
    }
    return length_;
  }

  bool keep() {
    ++tally_.entries;
    if (!entry_.cfChecked) ++tally_.notChecked;
    printFormatted(output_ != nullptr ? text::kRecoveredFormat : text::kIntactFormat,
                   shownName(entry_.name).c_str());
    if (!entry_.cfChecked) printText(text::kNotCheckedSuffix);
    return output_ == nullptr || output_->append(entry_, input_);
  }

  void reportSkipped(std::int64_t from, std::int64_t to) {
    tally_.skippedBytes += to - from;
    printFormatted(text::kSkippedFormat, static_cast<long long>(to - from),
                   static_cast<long long>(from));
  }

  static bool fail(const char* reason) {
    (void)printFatal(reason);
    return false;
  }

  FileHandle& input_;
  std::int64_t length_;
  ScanWindow window_;
  EntryRecovery recovery_;
  RecoveredArchive* output_;  // null when listing
  RecoveredEntry entry_;      // the candidate being proven
  Tally tally_;
};

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

// Refuses an output that is the damaged file (by any name or link), and
// an existing one without --force.
std::optional<ExitStatus> refusedOutput(const SalvageRequest& request, const FileHandle& input,
                                        const std::string& target) {
  const FileHandle existing = FileHandle::openReadOnly(target);
  if (existing.isOpen() && existing.sameFileAs(input)) return printUsageError(text::kOutputIsInput);
  if (!request.force && exists(target)) return printFatal(text::kOutputExists);
  return std::nullopt;
}

ExitStatus summarize(const Tally& tally, bool listOnly, std::int64_t length) {
  printFormatted(listOnly ? text::kListSummaryFormat : text::kSummaryFormat, tally.entries,
                 tally.notChecked, tally.skippedBytes);
  const bool whole = tally.skippedBytes == 0 && (tally.entries > 0 || length == 0);
  return whole ? ExitStatus::success : ExitStatus::failure;
}

}  // namespace

ExitStatus salvage(const SalvageRequest& request) {
  // Read as -test reads an archive, and the output replaced as -kill
  // replaces one: an archiver command on either file runs before or after.
  const ArchiveLock inputLock(resolvedPath(request.damaged), LockKind::shared);
  FileHandle input = FileHandle::openReadOnly(request.damaged);
  if (!input.isOpen()) return printFatal(messages::kArchiveOpenFailed);
  const std::optional<FileStatus> status = input.status();
  if (!status || !status->regular) return printFatal(text::kInputNotRegular);

  std::optional<ArchiveLock> outputLock;
  std::optional<RecoveredArchive> output;
  if (!request.listOnly) {
    const std::string target = resolvedPath(request.output);
    if (const auto refusal = refusedOutput(request, input, target)) return *refusal;
    outputLock.emplace(target, LockKind::exclusive);
    watchTerminationSignals();
    output.emplace(target);
    if (!output->isOpen()) return printFatal(messages::kTempCreateFailed);
  }
  Salvage scan(input, status->size, output ? &*output : nullptr);
  if (!scan.run(request.damaged)) return ExitStatus::failure;
  const ExitStatus result = summarize(scan.tally(), request.listOnly, status->size);
  if (!output) return result;
  // An empty file is an empty archive, and is written as one.
  if (scan.tally().entries == 0 && status->size > 0) {
    printText(text::kNothingWritten);
    return result;
  }
  return output->finish() ? result : ExitStatus::failure;
}

}  // namespace tarnwick
