// "-extract" and "-test": decode stored entries, either the names given
// (the first entry of each name) or every entry in archive order. An
// extracted file never lands outside the current directory, is never
// written through a symbolic link and replaces any file of its name rather
// than writing into it (which a hard link would carry elsewhere), only once
// it is written in full; an entry whose tree is damaged creates or changes
// no file at all.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_directory.h"
#include "codec/huffman_tree.h"
#include "codec/stream_decoder.h"
#include "commands/commands.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"
#include "platform/archive_lock.h"
#include "platform/interruption.h"

namespace tarnwick {
namespace {

// The stored name as a path below the current directory: leading "/" are
// dropped. climbsOut is set when a ".." component would leave the current
// directory. The system sees a path only up to its first zero byte, so that
// is all that is checked and used.
std::string relativeOutputPath(std::string_view stored, bool& climbsOut) {
  stored = stored.substr(0, stored.find('\0'));
  while (!stored.empty() && stored.front() == '/')
    stored.remove_prefix(1);
  climbsOut = false;
  std::string_view rest = stored;
  while (!climbsOut) {
    const auto slash = rest.find('/');
    climbsOut = rest.substr(0, slash) == "..";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(stored);
}

// Bytes the decoder reads for an entry: its packed data.
std::int64_t packedLength(const EntryRecord& record) {
  return static_cast<std::int64_t>(record.nextOffset) - record.dataOffset;
}

enum class Mode { extract, test };

ExitStatus runDecodeCommand(int argc, const char* const* argv, Settings& settings, Mode mode) {
  if (argc < 3) return printUsageError(messages::kInvalidParameters);
  settings = loadSettings();
  const std::string archivePath = resolvedPath(argv[2]);
  if (refusesArchivePath(argv[2], archivePath)) return ExitStatus::failure;
  const ArchiveLock lock(archivePath, LockKind::shared);
  if (mode == Mode::extract) endAtTerminationSignals();
  ArchiveDirectory directory(archivePath);
  HuffmanTree tree;
  StreamDecoder decoder(
      {.writeBufferWords = settings.WriteBuffer, .readBufferWords = settings.ReadBuffer});
  decoder.attach(directory.archiveHandle());
  ExitStatus status = directory.scanStatus();
  if (argc < 4) {
    const ExitStatus decoded = mode == Mode::extract ? directory.extractAll(decoder, tree)
                                                     : directory.testAll(decoder, tree);
    return worse(status, decoded);
  }
  for (int i = 3; i < argc; ++i) {
    const ExitStatus decoded = mode == Mode::extract
                                   ? directory.extractEntry(argv[i], decoder, tree)
                                   : directory.testEntry(argv[i], decoder, tree);
    status = worse(status, decoded);
  }
  return status;
}

}  // namespace

ExitStatus extractCommand(int argc, const char* const* argv, Settings& settings) {
  return runDecodeCommand(argc, argv, settings, Mode::extract);
}

ExitStatus testCommand(int argc, const char* const* argv, Settings& settings) {
  return runDecodeCommand(argc, argv, settings, Mode::test);
}

ExitStatus ArchiveDirectory::extractEntry(std::string_view name, StreamDecoder& decoder,
                                          HuffmanTree& tree) {
  const EntryRecord* const record = lookUp(name).record;
  if (record == nullptr) return printFatal(messages::kNoSuchEntry);
  return extractRecord(*record, decoder, tree);
}

ExitStatus ArchiveDirectory::testEntry(std::string_view name, StreamDecoder& decoder,
                                       HuffmanTree& tree) {
  const EntryRecord* const record = lookUp(name).record;
  if (record == nullptr) return printFatal(messages::kNoSuchEntry);
  return testRecord(*record, decoder, tree);
}

// Each entry is decoded itself, so a later entry that shares a name with an
// earlier one is still extracted and checked.
ExitStatus ArchiveDirectory::extractAll(StreamDecoder& decoder, HuffmanTree& tree) {
  ExitStatus status = ExitStatus::success;
  for (std::int32_t i = 0; i < entries_.count(); ++i)
    status = worse(status, extractRecord(*entries_.at(i), decoder, tree));
  return status;
}

ExitStatus ArchiveDirectory::testAll(StreamDecoder& decoder, HuffmanTree& tree) {
  ExitStatus status = ExitStatus::success;
  for (std::int32_t i = 0; i < entries_.count(); ++i)
    status = worse(status, testRecord(*entries_.at(i), decoder, tree));
  return status;
}

ExitStatus ArchiveDirectory::extractRecord(const EntryRecord& record, StreamDecoder& decoder,
                                           HuffmanTree& tree) {
  printFormatted(messages::kUnpackingFormat, shownName(record.name()).c_str());
  const EntryProgress progress(record.name(), record.fileSize, packedLength(record));
  bool climbsOut = false;
  const std::string path = relativeOutputPath(record.name(), climbsOut);
  if (climbsOut) return printFatalAbout(record.name(), messages::kUnsafePath);
  if (path.empty()) return printFatal(messages::kOutputWriteFailed);
  if (const ExitStatus ready = prepareDecoder(record, decoder, tree); ready != ExitStatus::success)
    return ready;
  // A new file in place of any old one, never the archive itself. What the
  // decoder wrote replaces the path whatever its verdict, except after a
  // failed write: then whatever stood there stays.
  FileHandle output = outputs_.start(path, archive_);
  if (!output.isOpen()) return printFatal(messages::kOutputWriteFailed);
  const DecodeVerdict verdict = decoder.extract(output);
  // A failed write has been reported already; a failed close or rename has not.
  if (verdict == DecodeVerdict::writeFailed) {
    outputs_.abandon(output);
  } else if (!outputs_.finish(output)) {
    return printFatal(messages::kOutputWriteFailed);
  }
  return statusOf(verdict);
}

ExitStatus ArchiveDirectory::testRecord(const EntryRecord& record, StreamDecoder& decoder,
                                        HuffmanTree& tree) {
  printFormatted(messages::kTestingFormat, shownName(record.name()).c_str());
  const EntryProgress progress(record.name(), record.fileSize, packedLength(record));
  if (const ExitStatus ready = prepareDecoder(record, decoder, tree); ready != ExitStatus::success)
    return ready;
  return statusOf(decoder.test());
}

ExitStatus ArchiveDirectory::prepareDecoder(const EntryRecord& record, StreamDecoder& decoder,
                                            HuffmanTree& tree) {
  // Through the decoder's reads, so that the data after the description
  // is mostly read already.
  description_.resize(static_cast<std::size_t>(record.descriptionLength));
  if (!decoder.input().copy(record.descriptionOffset(), description_))
    return printFatal(messages::kArchiveReadFailed);
  const bool parsed = tree.parse(description_);
  const bool ready = decoder.setup(tree, parsed,
                                   {.dataOffset = record.dataOffset,
                                    .fileSize = record.fileSize,
                                    .storedCF = record.cfValue,
                                    .packedLength = packedLength(record)});
  return ready ? ExitStatus::success : ExitStatus::failure;
}

}  // namespace tarnwick
