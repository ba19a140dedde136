// "-info ARCHIVE [KEY [-mirror]]": one line per entry with its size, CF
// value and packed-to-original ratio, optionally sorted in memory (the
// archive file is never changed).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/archive_directory.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "platform/archive_lock.h"

namespace tarnwick {
namespace {

int sign(auto difference) {
  return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// Packed data over file size; 1 for an empty file. Both sides of a
// comparison use this one function so an entry compares equal to itself.
double packedRatio(const EntryRecord& record) {
  if (record.fileSize == 0) return 1.0;
  const std::int64_t packed =
      static_cast<std::int64_t>(record.nextOffset) - static_cast<std::int64_t>(record.dataOffset);
  return static_cast<double>(packed) / static_cast<double>(record.fileSize);
}

// Names as unsigned byte strings; a prefix sorts first.
int compareByName(const EntryRecord& a, const EntryRecord& b) {
  const std::size_t common = std::min(a.nameLength, b.nameLength);
  const int bytes = std::memcmp(a.nameData, b.nameData, common);
  if (bytes != 0) return sign(bytes);
  return sign(static_cast<std::int64_t>(a.nameLength) - static_cast<std::int64_t>(b.nameLength));
}

int compareBySize(const EntryRecord& a, const EntryRecord& b) {
  return sign(static_cast<std::int64_t>(a.fileSize) - static_cast<std::int64_t>(b.fileSize));
}

int compareByRatio(const EntryRecord& a, const EntryRecord& b) {
  const double left = packedRatio(a);
  const double right = packedRatio(b);
  return left < right ? -1 : left > right ? 1 : 0;
}

SortKey sortKeyFromWord(std::string_view word) {
  if (word == "-byname") return SortKey::name;
  if (word == "-bysize") return SortKey::size;
  if (word == "-byratio") return SortKey::ratio;
  return SortKey::none;
}

}  // namespace

ExitStatus infoCommand(int argc, const char* const* argv) {
  if (argc < 3 || argc > 5) return printUsageError(messages::kInvalidParameters);
  const std::string archivePath = resolvedPath(argv[2]);
  if (refusesArchivePath(argv[2], archivePath)) return ExitStatus::failure;
  const ArchiveLock lock(archivePath, LockKind::shared);
  ArchiveDirectory directory(archivePath);
  const bool ascending = !(argc == 5 && std::string_view(argv[4]) == "-mirror");
  const SortKey key = argc >= 4 ? sortKeyFromWord(argv[3]) : SortKey::none;
  directory.list(key, ascending);
  return directory.scanStatus();
}

void ArchiveDirectory::list(SortKey key, bool ascending) {
  switch (key) {
    case SortKey::none:
      break;
    case SortKey::name:
      entries_.sort(ascending, compareByName);
      break;
    case SortKey::size:
      entries_.sort(ascending, compareBySize);
      break;
    case SortKey::ratio:
      entries_.sort(ascending, compareByRatio);
      break;
  }
  printText(messages::kListHeading);
  for (std::int32_t i = 0; i < entries_.count(); ++i) {
    const EntryRecord& record = *entries_.at(i);
    printFormatted(messages::kListRowFormat, shownName(record.name()).c_str(), record.fileSize,
                   static_cast<unsigned>(record.cfValue), packedRatio(record) * 100.0);
  }
}

}  // namespace tarnwick
