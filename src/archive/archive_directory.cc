// The scan and the lookups of ArchiveDirectory. The scan walks the archive
// once from offset 0, entry by entry, reading only headers and descriptions
// and moving to each entry's next offset; the first header that breaks the
// entry layout discards everything read so far, since nothing after damage
// can be trusted to start where an entry starts.
#include "archive/archive_directory.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "archive/directory_memory.h"
#include "archive/entry_format.h"
#include "common/console.h"
#include "common/messages.h"

namespace tarnwick {
namespace {

namespace format = entry_format;

// Reads the archive through a buffer of its own, in large blocks: a header
// is parsed where it lies in the buffer, and only its name is copied out. A
// move to an offset the buffer holds costs nothing; a move a little way past
// it reads on from the file's position (no seek), and each time that
// happens the reads grow, so that one read soon covers many headers of small
// entries. A move further away seeks and starts again with a small read, so
// a large entry's header costs little more than the header itself. The
// results are those of reading the file one byte at a time.
class ScanReader {
 public:
  ScanReader(FileHandle& file, ScanBlocks blocks)
      : file_(file),
        first_(std::max<std::size_t>(blocks.first, 1)),
        largest_(std::max(blocks.largest, first_)),
        buffer_(kReadAlignment + kKeptBytes + largest_),
        readAt_(alignedReadAt(buffer_.data())),
        readSize_(first_) {}

  // The bytes from the current position on, want of them or fewer where
  // the file ends or a read fails; they stay unread. The span holds until
  // the next call that reads or moves.
  std::span<const std::uint8_t> peek(std::size_t want);
  // Reads past count bytes of those peek() gave.
  void advance(std::size_t count) { cursor_ += count; }
  // Reads past count bytes without keeping them; returns how many there
  // were (fewer at the end of the file or after a read error).
  std::size_t skip(std::size_t count);
  // Moves to an absolute offset; false when the file cannot be moved there.
  bool seek(std::int64_t offset);
  std::int64_t position() const { return bufferStart_ + static_cast<std::int64_t>(cursor_); }
  // A read failed (as opposed to reaching the end of the file); every read
  // after it fails too.
  bool failed() const { return failed_; }
  // A move of the file position failed.
  bool seekFailed() const { return seekFailed_; }

 private:
  // Drops the whole buffer and reads the next block.
  bool refill();
  // Keeps the unread bytes, moved to the buffer's start, and reads the next
  // block after them.
  bool readMore();
  // Reads on from the file's position to reach offset, which lies ahead of
  // the buffer by less than one read; false when it still lies outside.
  bool readOnTo(std::int64_t offset);
  std::int64_t fileEnd() const { return bufferStart_ + static_cast<std::int64_t>(filled_); }

  // Reads go to an address aligned for the kernel's copy (a misaligned
  // target makes it markedly slower), with room before it for the unread
  // part of a header: at most kLongestFixedPart - 1 bytes are kept.
  static constexpr std::size_t kReadAlignment = 64;
  static constexpr std::size_t kKeptBytes = format::kLongestFixedPart;
  static std::size_t alignedReadAt(const std::uint8_t* data) {
    const auto address = reinterpret_cast<std::uintptr_t>(data) + kKeptBytes;
    return kKeptBytes + (kReadAlignment - address % kReadAlignment) % kReadAlignment;
  }

  // The file's own position is always fileEnd(). The bytes read from the
  // file are buffer_[begin_] ... buffer_[filled_ - 1].
  FileHandle& file_;
  std::size_t first_;
  std::size_t largest_;  // the longest read
  std::vector<std::uint8_t> buffer_;
  std::size_t readAt_;            // where each read goes
  std::size_t readSize_;          // bytes the next read asks for, <= largest_
  std::int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  std::size_t begin_ = 0;
  std::size_t filled_ = 0;
  std::size_t cursor_ = 0;  // next byte to hand out, begin_ ... filled_
  bool failed_ = false;
  bool seekFailed_ = false;
};

std::span<const std::uint8_t> ScanReader::peek(std::size_t want) {
  while (filled_ - cursor_ < want && readMore()) {
  }
  return {buffer_.data() + cursor_, std::min(want, filled_ - cursor_)};
}

std::size_t ScanReader::skip(std::size_t count) {
  std::size_t skipped = 0;
  while (skipped < count) {
    if (cursor_ == filled_ && !refill()) break;
    const std::size_t piece = std::min(filled_ - cursor_, count - skipped);
    cursor_ += piece;
    skipped += piece;
  }
  return skipped;
}

bool ScanReader::seek(std::int64_t offset) {
  const std::int64_t fromBufferStart = offset - bufferStart_;
  if (fromBufferStart >= static_cast<std::int64_t>(begin_) &&
      fromBufferStart <= static_cast<std::int64_t>(filled_)) {
    cursor_ = static_cast<std::size_t>(fromBufferStart);
    return true;
  }
  if (readOnTo(offset)) return true;
  // A read that failed on the way stays failed: the next read says so.
  if (failed_) return true;
  readSize_ = first_;
  if (file_.seek(offset, Origin::start) < 0) {
    seekFailed_ = true;
    return false;
  }
  bufferStart_ = offset;
  begin_ = filled_ = cursor_ = 0;
  return true;
}

bool ScanReader::readOnTo(std::int64_t offset) {
  const std::int64_t ahead = offset - fileEnd();
  if (ahead <= 0 || ahead >= static_cast<std::int64_t>(readSize_) || failed_) return false;
  readSize_ = std::min(readSize_ * 2, largest_);
  cursor_ = filled_;
  return refill() && seek(offset);
}

bool ScanReader::refill() {
  cursor_ = filled_;
  return readMore();
}

bool ScanReader::readMore() {
  if (failed_) return false;
  const std::size_t unread = filled_ - cursor_;
  assert(unread < kKeptBytes);
  const std::size_t keptAt = readAt_ - unread;
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_), unread,
              buffer_.begin() + static_cast<std::ptrdiff_t>(keptAt));
  bufferStart_ += static_cast<std::int64_t>(cursor_) - static_cast<std::int64_t>(keptAt);
  begin_ = cursor_ = keptAt;
  filled_ = readAt_;
  const std::int32_t count = file_.read(std::span(buffer_.data() + filled_, readSize_));
  if (count < 0) failed_ = true;
  if (count <= 0) return false;
  filled_ += static_cast<std::size_t>(count);
  return true;
}

enum class EntryRead { entry, end, corrupted };

// The description runs from the field block to the data offset. Bytes the
// file no longer holds read as zeros, but at least one must be there. It is
// read through, as a failed read in it damages the header, but not kept:
// the description stays in the archive until an entry is decoded.
bool skipDescription(ScanReader& reader, const EntryRecord& record) {
  return record.descriptionLength >= 0 &&
         reader.skip(static_cast<std::size_t>(record.descriptionLength)) > 0 && !reader.failed();
}

// A next offset short of the data offset (so not beyond the entry's start)
// would send the scan back over bytes it has read, perhaps for ever.
bool moveToNextEntry(ScanReader& reader, const EntryRecord& record) {
  return record.nextOffset >= record.dataOffset && reader.seek(record.nextOffset);
}

// Reads the entry at the reader's position into a new record of the store;
// the name is the only part of the archive the scan copies. A damaged entry
// may leave its record in the store: damage discards the whole store.
EntryRead readEntry(ScanReader& reader, RecordStore& records, EntryRecord*& record) {
  const std::span bytes = reader.peek(format::kLongestFixedPart);
  if (bytes.empty()) return reader.failed() ? EntryRead::corrupted : EntryRead::end;
  const format::ParsedHeader header = format::parseHeader(bytes);
  if (header.result != format::HeaderParse::complete) return EntryRead::corrupted;
  reader.advance(static_cast<std::size_t>(header.length));
  record = records.add(header.name, {
                                        .fileSize = header.fields.fileSize,
                                        .dataOffset = header.fields.dataOffset,
                                        .nextOffset = header.fields.nextOffset,
                                        .cfValue = header.fields.cfValue,
                                        .descriptionLength = format::descriptionLengthOf(
                                            reader.position(), header.fields),
                                    });
  const bool intact = skipDescription(reader, *record) && moveToNextEntry(reader, *record);
  return intact ? EntryRead::entry : EntryRead::corrupted;
}

// Whether the bytes from start up to end are the beginning of a header that
// the file ends inside: "<", up to 100 name bytes and ">", the field block
// (with a description length in range and a next offset not short of the
// data offset) and no description byte. Bytes that break the layout
// before end make it damage of another kind.
bool isUnfinishedHeader(std::span<const std::uint8_t> bytes, std::int64_t start) {
  const format::ParsedHeader header = format::parseHeader(bytes);
  if (header.result != format::HeaderParse::complete)
    return header.result == format::HeaderParse::incomplete;
  return bytes.size() == static_cast<std::size_t>(header.length) &&
         format::descriptionLengthOf(start + header.length, header.fields) >= 0 &&
         header.fields.nextOffset >= header.fields.dataOffset;
}

// The file's length, leaving it positioned at its start; -1 when it cannot
// be measured or the move back fails.
std::int64_t measureLength(FileHandle& file) {
  const std::int64_t length = file.seek(0, Origin::end);
  if (length < 0 || file.seek(0, Origin::start) != 0) return -1;
  return length;
}

// Fills out from offset on; bytes past the end of the file read as zeros.
// False when the move or a read fails.
bool readRange(FileHandle& file, std::int64_t offset, std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  if (file.seek(offset, Origin::start) < 0) return false;
  for (std::size_t got = 0; got < out.size();) {
    const std::int32_t count = file.read(out.subspan(got));
    if (count < 0) return false;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

ArchiveDirectory::ArchiveDirectory(std::string path, ScanBlocks blocks)
    : names_(records_), archivePath_(std::move(path)), blocks_(blocks) {
  scan();
}

ArchiveDirectory::~ArchiveDirectory() {
  discardEntries();
}

NameIndex::Match ArchiveDirectory::lookUp(std::string_view name) const {
  return names_.find(name);
}

std::int32_t ArchiveDirectory::find(std::string_view name) const {
  return lookUp(name).position;
}

std::int64_t ArchiveDirectory::entrySize(const EntryRecord& record) {
  return format::kFixedBytes + static_cast<std::int64_t>(record.nameLength) +
         record.descriptionLength + (std::int64_t{record.nextOffset} - record.dataOffset);
}

void ArchiveDirectory::scan() {
  // Opened without waiting: the command refused a special file by its path,
  // but another one may have taken the path's place since.
  archive_ = FileHandle::openReadOnlyWithoutWaiting(archivePath_);
  if (!archive_.isOpen()) {
    scanStatus_ = printFatal(messages::kArchiveOpenFailed);
    return;
  }
  if (archive_.status().value_or(FileStatus{}).special) {
    archive_.close();
    scanStatus_ = printFatalAbout(archivePath_, messages::kArchiveNotRegular);
    return;
  }
  scanEntries();
}

void ArchiveDirectory::scanEntries() {
  archiveLength_ = measureLength(archive_);
  // A file that cannot be positioned cannot be read as entries either.
  if (archiveLength_ < 0) {
    archiveLength_ = 0;
    return reportCorruptedHeader();
  }
  records_.allowHugePages(hugePagesPayFor(archiveLength_));
  entries_.useHugePages(false);
  ScanReader reader(archive_, blocks_);
  for (;;) {
    const std::int64_t start = reader.position();
    EntryRecord* record = nullptr;
    const EntryRead result = readEntry(reader, records_, record);
    if (result == EntryRead::end) return;
    if (result == EntryRead::corrupted) {
      reportCorruptedHeader();
      if (!reader.failed() && !reader.seekFailed()) brokenHeaderAt_ = start;
      return;
    }
    appendRecord(record);
  }
}

void ArchiveDirectory::appendRecord(EntryRecord* record) {
  lastEntryTruncated_ = record->nextOffset > archiveLength_;
  // The list items follow the records into huge pages once the archive
  // proves to hold many entries.
  if (entries_.count() == kEntriesBeforeHugePages && hugePagesPayFor(archiveLength_))
    entries_.useHugePages(true);
  entries_.append(record);
}

void ArchiveDirectory::reportCorruptedHeader() {
  scanStatus_ = printFatal(messages::kHeaderCorrupted);
  headerCorrupted_ = true;
  lastEntryTruncated_ = false;
  discardEntries();
}

void ArchiveDirectory::discardEntries() {
  entries_.clear();
  records_.clear();
  names_.clear();
}

bool ArchiveDirectory::readDescription(const EntryRecord& record, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(record.descriptionLength));
  return readRange(archive_, record.descriptionOffset(), out);
}

// The zero bytes at the very end of the file count as missing, but only
// from start on: the entry before start is complete, as it ends at its
// next offset, whatever bytes it ends with (packed data, or the
// description of an empty file, often ends in zeros). A byte that is not
// zero further on than the longest unfinished header reaches rules the
// repair out.
bool ArchiveDirectory::endsInsideHeaderAt(std::int64_t start) {
  constexpr std::int64_t kLongestUnfinished = format::kLongestFixedPart;
  constexpr std::int64_t kTailBlock = 64 * 1024;
  std::vector<std::uint8_t> block(kTailBlock);
  std::int64_t end = archiveLength_;
  while (end > start) {
    const std::int64_t from = std::max(start, end - kTailBlock);
    const std::span bytes(block.data(), static_cast<std::size_t>(end - from));
    if (!readRange(archive_, from, bytes)) return false;
    const auto nonZero =
        std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t byte) { return byte != 0; });
    if (nonZero != bytes.rend()) {
      end = from + (bytes.rend() - nonZero);
      break;
    }
    end = from;
  }
  if (end - start > kLongestUnfinished) return false;
  const std::span header(block.data(), static_cast<std::size_t>(end - start));
  return readRange(archive_, start, header) && isUnfinishedHeader(header, start);
}

TailRepair ArchiveDirectory::cutUnfinishedEntry() {
  if (!headerCorrupted_ || brokenHeaderAt_ < 0 || !endsInsideHeaderAt(brokenHeaderAt_))
    return TailRepair::notNeeded;
  FileHandle writable = FileHandle::openReadWrite(archivePath_);
  if (!writable.sameFileAs(archive_) || !writable.truncate(brokenHeaderAt_) || !writable.sync() ||
      !writable.close()) {
    return TailRepair::failed;
  }
  headerCorrupted_ = false;
  brokenHeaderAt_ = -1;
  scanEntries();
  return headerCorrupted_ ? TailRepair::failed : TailRepair::cut;
}

}  // namespace tarnwick
