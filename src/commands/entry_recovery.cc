/*
 * Judges a candidate in two stages that share one RecoveredEntry: arithmetic on the bytes in
 * memory fills it, then a decode from the file reads it back to find the stream. The tree and
 * decoder are members reused from one candidate to the next, so proofs on one object must not
 * overlap.
 */
#include "commands/entry_recovery.h"

#include <algorithm>

#include "codec/bit_packer.h"
#include "codec/description_shape.h"
#include "common/settings.h"

namespace tarnwick {
namespace {

namespace format = entry_format;

}  // namespace

EntryRecovery::EntryRecovery(FileHandle& input, std::int64_t inputLength)
    : input_(input),
      inputLength_(inputLength),
      decoder_({.writeBufferWords = kDefaultSettings.WriteBuffer,
                .readBufferWords = kDefaultSettings.ReadBuffer}) {}

bool EntryRecovery::prove(std::int64_t start, std::span<const std::uint8_t> bytes,
                          RecoveredEntry& entry) {
  // The order matters: streamDecodes() works from the fields that fieldsAgree() has just stored.
  // After a false result entry may hold a refused candidate, so callers must not use it.
  return fieldsAgree(start, bytes, entry) && streamDecodes(entry);
}

bool EntryRecovery::fieldsAgree(std::int64_t start, std::span<const std::uint8_t> bytes,
                                RecoveredEntry& entry) const {
  const format::ParsedHeader header = format::parseHeader(
      bytes.first(std::min<std::size_t>(bytes.size(), format::kLongestFixedPart)));
  if (header.result != format::HeaderParse::complete) return false;
  const format::HeaderFields& fields = header.fields;
  const std::int64_t packed = std::int64_t{fields.nextOffset} - fields.dataOffset;
  // The packed data follows at least a 2-byte description.
  if (fields.fileSize < 0 || packed < 0 || start + header.length + 2 + packed > inputLength_)
    return false;
  // A symbol takes at least one bit, so 3 packed bytes can hold at most 24 file bytes. Only an
  // empty file has no packed data.
  if ((fields.fileSize == 0) != (packed == 0) || fields.fileSize > packed * 8) return false;

  const std::span<const std::uint8_t> rest = bytes.subspan(static_cast<std::size_t>(header.length));
  const DescriptionShape shape = measureDescription(
      rest.first(std::min<std::size_t>(rest.size(), format::kMaxDescriptionLength)));
  if (shape.length < 0 || (fields.fileSize == 0) != (shape.longestCode == 0)) return false;
  // Where the entry was written, and its description length as the data
  // offset gives it there.
  const std::int64_t writtenAt = std::int64_t{fields.dataOffset} - header.length - shape.length;
  if (writtenAt < 0 ||
      format::descriptionLengthOf(writtenAt + header.length, fields) != shape.length)
    return false;
  // Repeats the earlier bound with the measured description length in place of the 2-byte minimum.
  if (start + header.length + shape.length + packed > inputLength_) return false;
  // Every code word takes shortestCode ... longestCode bits.
  const std::int64_t size = fields.fileSize;
  // With 10 symbols and code words of 2 to 5 bits, the stream must take 20 to 50 bits, rounded as
  // storedLength() does.
  if (packed < BitPacker::storedLength(size * shape.shortestCode) ||
      packed > BitPacker::storedLength(size * shape.longestCode))
    return false;

  entry.start = start;
  entry.name.assign(header.name);
  entry.fields = fields;
  entry.headerLength = header.length;
  entry.descriptionLength = shape.length;
  std::copy_n(rest.begin(), shape.length, entry.description.begin());
  return true;
}

bool EntryRecovery::streamDecodes(RecoveredEntry& entry) {
  if (!tree_.parse(entry.storedDescription())) return false;
  // setup() would print the kernel-fault text for this case, and a proof must stay silent.
  if (tree_.root() == -1 && entry.fields.fileSize != 0) return false;
  // The search reads the same file between two proofs: the decoder's
  // reads start afresh, from a known position.
  decoder_.attach(input_);
  if (!decoder_.setup(tree_, true,
                      {.dataOffset = entry.dataStart(),
                       .fileSize = entry.fields.fileSize,
                       .storedCF = entry.fields.cfValue}))
    return false;
  // Must follow setup(); a stream that needs bytes beyond the entry then ends as dataEnded.
  decoder_.limitInput(entry.packedLength());
  const DecodeVerdict verdict = decoder_.check();
  if (verdict != DecodeVerdict::ok && verdict != DecodeVerdict::notTested) return false;
  entry.cfChecked = verdict == DecodeVerdict::ok;
  // A stream that reaches the file size too early is refused here, since the limit only catches
  // one that runs too long.
  return BitPacker::storedLength(decoder_.bitsUsed()) == entry.packedLength();
}

}  // namespace tarnwick
