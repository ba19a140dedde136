// The scan and the lookups of ArchiveDirectory. The scan walks the archive
// once from offset 0, entry by entry, reading only headers and descriptions
// and moving to each entry's next offset; the first header that breaks the
// entry layout discards everything read so far, since nothing after damage
// can be trusted to start where an entry starts.
#include "archive/archive_directory.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "archive/entry_format.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/byte_order.h"

namespace tarnwick {
namespace {

namespace format = entry_format;

// Reads the archive through a buffer of its own with exactly the results of
// reading it one byte at a time: names are taken byte by byte, and a system
// call per byte would make archives of many entries slow to open. One page
// holds a whole header of the largest kind, and after a move to a distant
// next offset only that much is read.
class ScanReader {
 public:
  explicit ScanReader(FileHandle& file) : file_(file) {}

  // False at the end of the file or after a read error.
  bool readByte(std::uint8_t& byte) {
    if (cursor_ == filled_ && !refill()) return false;
    byte = buffer_[cursor_++];
    return true;
  }
  // Fills out from the current position; returns how many bytes it got
  // (fewer at the end of the file or after a read error).
  std::size_t read(std::span<std::uint8_t> out);
  // Moves to an absolute offset; false when the file cannot be moved there.
  bool seek(std::int64_t offset);
  std::int64_t position() const { return bufferStart_ + static_cast<std::int64_t>(cursor_); }
  // A read failed (as opposed to reaching the end of the file).
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  bool refill();

  // The file's own position is always bufferStart_ + filled_.
  FileHandle& file_;
  std::array<std::uint8_t, kBufferSize> buffer_;
  std::int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  std::size_t filled_ = 0;        // bytes of buffer_ read from the file
  std::size_t cursor_ = 0;        // next byte to hand out, <= filled_
  bool failed_ = false;
};

std::size_t ScanReader::read(std::span<std::uint8_t> out) {
  std::size_t copied = 0;
  while (copied < out.size()) {
    if (cursor_ == filled_ && !refill()) break;
    const std::size_t piece = std::min(filled_ - cursor_, out.size() - copied);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_), piece,
                out.begin() + static_cast<std::ptrdiff_t>(copied));
    cursor_ += piece;
    copied += piece;
  }
  return copied;
}

bool ScanReader::seek(std::int64_t offset) {
  const std::int64_t fromBufferStart = offset - bufferStart_;
  if (fromBufferStart >= 0 && fromBufferStart <= static_cast<std::int64_t>(filled_)) {
    cursor_ = static_cast<std::size_t>(fromBufferStart);
    return true;
  }
  if (file_.seek(offset, Origin::start) < 0) return false;
  bufferStart_ = offset;
  filled_ = cursor_ = 0;
  return true;
}

bool ScanReader::refill() {
  bufferStart_ += static_cast<std::int64_t>(filled_);
  filled_ = cursor_ = 0;
  const std::int32_t count = file_.read(buffer_);
  if (count < 0) failed_ = true;
  if (count <= 0) return false;
  filled_ = static_cast<std::size_t>(count);
  return true;
}

enum class EntryRead { entry, end, corrupted };

// The bytes up to ">": at most kMaxNameLength of them, possibly none.
bool readName(ScanReader& reader, std::string& name) {
  for (;;) {
    std::uint8_t byte = 0;
    if (!reader.readByte(byte)) return false;
    if (byte == format::kNameClose) return true;
    if (name.size() == format::kMaxNameLength) return false;
    name.push_back(static_cast<char>(byte));
  }
}

// fileSize, cfValue, dataOffset, nextOffset: all 16 bytes or a damaged
// header.
bool readFieldBlock(ScanReader& reader, EntryRecord& record) {
  std::array<std::uint8_t, format::kFieldBlockSize> block;
  if (reader.read(block) != block.size()) return false;
  record.fileSize = static_cast<std::int32_t>(loadLe32(block.data()));
  record.cfValue = loadLe32(block.data() + 4);
  record.dataOffset = static_cast<std::int32_t>(loadLe32(block.data() + 8));
  record.nextOffset = static_cast<std::int32_t>(loadLe32(block.data() + 12));
  return true;
}

// The description runs from here to the data offset. Bytes the file no
// longer holds read as zeros, but at least one must be there.
bool readDescription(ScanReader& reader, EntryRecord& record) {
  const std::int64_t length = std::int64_t{record.dataOffset} - reader.position();
  if (length < format::kMinDescriptionLength || length > format::kMaxDescriptionLength)
    return false;
  record.descriptionLength = static_cast<std::int32_t>(length);
  record.description.assign(static_cast<std::size_t>(length), 0);
  return reader.read(record.description) > 0 && !reader.failed();
}

// A next offset short of the data offset (so not beyond the entry's start)
// would send the scan back over bytes it has read, perhaps for ever.
bool moveToNextEntry(ScanReader& reader, const EntryRecord& record) {
  return record.nextOffset >= record.dataOffset && reader.seek(record.nextOffset);
}

EntryRead readEntry(ScanReader& reader, EntryRecord& record) {
  std::uint8_t first = 0;
  if (!reader.readByte(first)) return reader.failed() ? EntryRead::corrupted : EntryRead::end;
  const bool intact = first == format::kNameOpen && readName(reader, record.name) &&
                      readFieldBlock(reader, record) && readDescription(reader, record) &&
                      moveToNextEntry(reader, record);
  return intact ? EntryRead::entry : EntryRead::corrupted;
}

// The file's length, leaving it positioned at its start; -1 when it cannot
// be measured or the move back fails.
std::int64_t measureLength(FileHandle& file) {
  const std::int64_t length = file.seek(0, Origin::end);
  if (length < 0 || file.seek(0, Origin::start) != 0) return -1;
  return length;
}

void releaseRecord(EntryRecord* record) {
  delete record;
}

}  // namespace

ArchiveDirectory::ArchiveDirectory(std::string path) : archivePath_(std::move(path)) {
  scan();
}

ArchiveDirectory::~ArchiveDirectory() {
  discardEntries();
}

NameIndex::Match ArchiveDirectory::lookUp(std::string_view name) const {
  if (!names_.built()) names_.build(entries_);
  return names_.find(name);
}

std::int32_t ArchiveDirectory::find(std::string_view name) const {
  return lookUp(name).position;
}

std::int64_t ArchiveDirectory::entrySize(const EntryRecord& record) {
  return format::kFixedBytes + static_cast<std::int64_t>(record.name.size()) +
         record.descriptionLength + (std::int64_t{record.nextOffset} - record.dataOffset);
}

void ArchiveDirectory::scan() {
  archive_ = FileHandle::openReadOnly(archivePath_);
  if (!archive_.isOpen()) {
    scanStatus_ = printFatal(messages::kArchiveOpenFailed);
    return;
  }
  archiveLength_ = measureLength(archive_);
  // A file that cannot be positioned cannot be read as entries either.
  if (archiveLength_ < 0) {
    archiveLength_ = 0;
    return reportCorruptedHeader();
  }
  ScanReader reader(archive_);
  for (;;) {
    auto record = std::make_unique<EntryRecord>();
    const EntryRead result = readEntry(reader, *record);
    if (result == EntryRead::end) return;
    if (result == EntryRead::corrupted) return reportCorruptedHeader();
    appendRecord(record.release());
  }
}

void ArchiveDirectory::appendRecord(EntryRecord* record) {
  lastEntryTruncated_ = record->nextOffset > archiveLength_;
  entries_.append(record);
}

void ArchiveDirectory::reportCorruptedHeader() {
  scanStatus_ = printFatal(messages::kHeaderCorrupted);
  headerCorrupted_ = true;
  lastEntryTruncated_ = false;
  discardEntries();
}

void ArchiveDirectory::discardEntries() {
  entries_.clear(releaseRecord);
  names_.clear();
}

}  // namespace tarnwick
