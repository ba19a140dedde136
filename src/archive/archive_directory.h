// The in-memory picture of one archive: created by scanning the file once,
// one EntryRecord per entry in archive order, and the archive kept open
// read-only until the directory is destroyed. A missing or damaged archive,
// or a FIFO, device or socket in its place, gives an empty but usable
// directory (the scan prints why).
//
// The scan and lookups live in archive/; the operations that serve the
// archive commands (extract, test, list, remove) live in commands/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_record.h"
#include "archive/indexed_list.h"
#include "archive/name_index.h"
#include "archive/record_store.h"
#include "common/console.h"
#include "platform/file_handle.h"
#include "platform/output_files.h"

namespace tarnwick {

class HuffmanTree;
class StreamDecoder;

enum class SortKey { none, name, size, ratio };

// How much the scan reads at once: `first` after a move to a distant next
// offset, growing up to `largest` while the next headers keep lying close
// ahead. The results never depend on these sizes; the defaults make one read
// cover many headers of small entries and little more than one header of
// a large entry.
struct ScanBlocks {
  std::size_t first = 4 * 1024;
  std::size_t largest = 128 * 1024;
};

// What cutUnfinishedEntry() did.
enum class TailRepair { notNeeded, cut, failed };

class ArchiveDirectory final {
 public:
  explicit ArchiveDirectory(std::string path, ScanBlocks blocks = {});
  ~ArchiveDirectory();
  ArchiveDirectory(const ArchiveDirectory&) = delete;
  ArchiveDirectory& operator=(const ArchiveDirectory&) = delete;

  // Position in entries() (archive order) of the first record with exactly
  // this name, or -1. Looked up by hashing: the positions are those of the
  // scan and no longer hold once entries() has been sorted.
  std::int32_t find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) >= 0; }
  // Archive bytes the entry occupies: 18 + name + description + packed data.
  static std::int64_t entrySize(const EntryRecord& record);
  FileHandle& archiveHandle() { return archive_; }
  const std::string& archivePath() const { return archivePath_; }
  IndexedList<EntryRecord>& entries() { return entries_; }

  // Failure when the scan printed why the archive could not be read.
  ExitStatus scanStatus() const { return scanStatus_; }
  // The scan printed "Archive Header currupted!".
  bool headerCorrupted() const { return headerCorrupted_; }
  // The last entry's next offset lies beyond the end of the file (a
  // truncated or interrupted entry): nothing appended after it could be
  // found by a later scan.
  bool lastEntryTruncated() const { return lastEntryTruncated_; }
  // Size of the archive file at scan time (0 when it could not be opened).
  std::int64_t archiveLength() const { return archiveLength_; }

  // The record's tree description, read from the archive; bytes the file no
  // longer holds read as zeros, as the scan took them. The file is left at
  // the entry's data (the data follows the description), or at its end when
  // it ends before. False when a move or a read fails.
  [[nodiscard]] bool readDescription(const EntryRecord& record, std::vector<std::uint8_t>& out);

  // The one damage an interruption leaves behind: the scan stopped at a
  // header that begins right after a complete entry (or at offset 0) and
  // the file ends inside that header, a run of zero bytes at its very end
  // counting as missing. Cuts the file back to where that header begins and
  // scans it again, so the complete entries are there; any other state is
  // left alone (notNeeded).
  [[nodiscard]] TailRepair cutUnfinishedEntry();

  // commands/extract_entries.cc
  // Each returns the worst status of the entries it handled.
  [[nodiscard]] ExitStatus extractEntry(std::string_view name, StreamDecoder& decoder,
                                        HuffmanTree& tree);
  [[nodiscard]] ExitStatus testEntry(std::string_view name, StreamDecoder& decoder,
                                     HuffmanTree& tree);
  [[nodiscard]] ExitStatus extractAll(StreamDecoder& decoder, HuffmanTree& tree);
  [[nodiscard]] ExitStatus testAll(StreamDecoder& decoder, HuffmanTree& tree);
  // commands/list_entries.cc
  void list(SortKey key, bool ascending);
  // commands/remove_entries.cc
  [[nodiscard]] ExitStatus removeEntries(int argc, const char* const* argv,
                                         std::int32_t readBufferWords);

 private:
  void scan();
  void scanEntries();
  bool endsInsideHeaderAt(std::int64_t start);
  NameIndex::Match lookUp(std::string_view name) const;
  void appendRecord(EntryRecord* record);
  // Prints "Archive Header currupted!" and leaves the directory empty.
  void reportCorruptedHeader();
  void discardEntries();
  [[nodiscard]] ExitStatus extractRecord(const EntryRecord& record, StreamDecoder& decoder,
                                         HuffmanTree& tree);
  [[nodiscard]] ExitStatus testRecord(const EntryRecord& record, StreamDecoder& decoder,
                                      HuffmanTree& tree);
  // Parses the entry's description into tree and leaves decoder ready at
  // the entry's data; any other status than success has been reported.
  [[nodiscard]] ExitStatus prepareDecoder(const EntryRecord& record, StreamDecoder& decoder,
                                          HuffmanTree& tree);

  RecordStore records_;               // every record of entries_
  IndexedList<EntryRecord> entries_;  // records owned by the directory
  // Its table is built once a few lookups have been made, so listing and
  // testing everything never pay for it.
  mutable NameIndex names_;
  FileHandle archive_;
  std::string archivePath_;
  ScanBlocks blocks_;
  OutputFiles outputs_;                    // extraction only
  std::vector<std::uint8_t> description_;  // of the entry being decoded
  std::int64_t archiveLength_ = 0;
  // Where the header the scan found broken begins, when it found it broken
  // by its bytes (not by a failed read or move); -1 otherwise.
  std::int64_t brokenHeaderAt_ = -1;
  bool headerCorrupted_ = false;
  bool lastEntryTruncated_ = false;
  ExitStatus scanStatus_ = ExitStatus::success;
};

}  // namespace tarnwick
