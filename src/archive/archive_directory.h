// The in-memory picture of one archive: created by scanning the file once,
// one EntryRecord per entry in archive order, and the archive kept open
// read-only until the directory is destroyed. A missing or damaged archive
// gives an empty but usable directory (the scan prints why).
//
// The scan and lookups live in archive/; the operations that serve the
// archive commands (extract, test, list, remove) live in commands/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/entry_record.h"
#include "archive/indexed_list.h"
#include "archive/name_index.h"
#include "common/console.h"
#include "platform/file_handle.h"

namespace tarnwick {

class HuffmanTree;
class StreamDecoder;

enum class SortKey { none, name, size, ratio };

class ArchiveDirectory final {
 public:
  explicit ArchiveDirectory(std::string path);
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
  NameIndex::Match lookUp(std::string_view name) const;
  void appendRecord(EntryRecord* record);
  // Prints "Archive Header currupted!" and leaves the directory empty.
  void reportCorruptedHeader();
  void discardEntries();
  [[nodiscard]] ExitStatus extractRecord(const EntryRecord& record, StreamDecoder& decoder,
                                         HuffmanTree& tree);
  [[nodiscard]] ExitStatus testRecord(const EntryRecord& record, StreamDecoder& decoder,
                                      HuffmanTree& tree);

  IndexedList<EntryRecord> entries_;  // records owned by the directory
  // Built on the first lookup, so listing and testing everything never pay
  // for it.
  mutable NameIndex names_;
  FileHandle archive_;
  std::string archivePath_;
  std::int64_t archiveLength_ = 0;
  bool headerCorrupted_ = false;
  bool lastEntryTruncated_ = false;
  ExitStatus scanStatus_ = ExitStatus::success;
};

}  // namespace tarnwick
