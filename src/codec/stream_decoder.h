// Turns one entry's packed data back into bytes by walking its parsed tree,
// stopping after exactly the stored file size. Extraction writes the bytes
// through an output buffer of whole WriteBuffer units; testing only
// recomputes the CF value. Both print their verdict texts and return the
// verdict; statusOf() turns it into the exit status.
//
// Extraction and testing are one decode, told apart by where full output
// buffers go (the sink). Entries of some size are decoded by table
// (decode_table.h), long stretches of a chunk in interleaved lanes
// (interleaved_lanes.h), with the bit walk taking over for long code
// words, damaged trees and the last bits of every chunk; the result, down
// to which output buffers were written when the data runs out, is the bit
// walk's, whatever the chunks. Chunks come from the decoder's own reads of
// the archive (packed_input.h), which also serve the descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/cf_value.h"
#include "codec/decode_table.h"
#include "codec/huffman_tree.h"
#include "codec/interleaved_lanes.h"
#include "codec/packed_input.h"
#include "common/console.h"
#include "common/settings.h"
#include "platform/file_handle.h"

namespace tarnwick {

enum class DecodeVerdict {
  ok,           // decoded, CF value matches (or was not stored, in extraction)
  cfMismatch,   // decoded, CF value differs
  dataEnded,    // packed data ran out (or failed to read) before the file size
  notTested,    // test of an entry whose CF value was skipped: nothing decoded
  writeFailed,  // extraction only: a write to the output file failed
};

// Success for a decoded entry that matched (or could not be checked),
// failure otherwise.
[[nodiscard]] ExitStatus statusOf(DecodeVerdict verdict);

// How the decoder goes about an entry; anything but the default is for
// holding the fast paths against the plain bit walk.
enum class DecodePath {
  fastest,    // table and lanes wherever they repay their cost
  tableOnly,  // table wherever it repays its cost, never lanes
  bitWalk,    // one step per stored bit
};

// The WriteBuffer and ReadBuffer settings, in 4-byte words, and the most
// bytes one read of the archive or one write of the output takes (whole
// buffers, at least one; see batchedBufferBytes). A lower limit only puts
// the chunk boundaries elsewhere, for holding them against the bit walk.
struct DecodeBuffers {
  std::int32_t writeBufferWords;
  std::int32_t readBufferWords;
  std::size_t batchLimitBytes = kBatchLimitBytes;
};

// Where an entry's packed data lies and what it must decode to. The packed
// length only tells the decoder how far ahead it pays to decode: the data
// is read until the file size is reached whatever it says (-1: not known).
struct PackedEntry {
  std::int64_t dataOffset;
  std::int32_t fileSize;
  std::uint32_t storedCF;
  std::int64_t packedLength = -1;
};

class StreamDecoder final {
 public:
  explicit StreamDecoder(DecodeBuffers buffers, DecodePath path = DecodePath::fastest);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Reads entries of this archive from now on (see packed_input.h).
  void attach(FileHandle& archive) { input_.attach(archive); }
  // The reads of the attached archive, also for the entries' descriptions.
  PackedInput& input() { return input_; }

  // Prepares one entry. An absent tree (root -1 with a non-zero file size,
  // or a description that did not parse) prints the kernel-fault text and
  // returns false. The tree must stay unchanged until the entry is decoded.
  [[nodiscard]] bool setup(const HuffmanTree& tree, bool treeParsed, const PackedEntry& entry);

  // Decodes into output, which the caller opened (truncated) and closes.
  [[nodiscard]] DecodeVerdict extract(FileHandle& output);
  [[nodiscard]] DecodeVerdict test();

  // For proving an entry of a damaged archive. After setup(), limits the
  // next decode to the first `bytes` packed bytes: needing more ends it as
  // dataEnded.
  void limitInput(std::int64_t bytes) { inputLimit_ = bytes; }
  // Decodes as test() does but prints nothing, and decodes an entry whose
  // CF value was not computed too: notTested when its stream is complete.
  [[nodiscard]] DecodeVerdict check();
  // After a complete decode: the packed bits it decoded (0 for an empty
  // entry); BitPacker::storedLength() turns them into the packed length.
  // -1 when the stream ended inside a stretch decoded in lanes. That never
  // happens to a stream that ends in the last byte (or the 0 byte after
  // it) of a limit: lanes stop well before the end of the bytes they get.
  std::int64_t bitsUsed() const { return bitsUsed_; }

 private:
  enum class Outcome { complete, dataEnded, writeFailed };
  enum class ChunkOutcome { needMore, complete, writeFailed };

  template <class Sink>
  class ChunkRun;

  template <class Sink>
  Outcome decode(Sink& sink);
  // Appends exact output of the lanes, writing out full buffers on the way.
  template <class Sink>
  [[nodiscard]] bool append(Sink& sink, std::span<const std::uint8_t> bytes, std::size_t& fill);
  // Writes out the full output buffer and moves the fill bytes after it
  // to its start.
  template <class Sink>
  [[nodiscard]] bool spill(Sink& sink, std::size_t& fill);
  // When the data ran out: writes the units of the output buffer that a
  // further byte followed.
  template <class Sink>
  Outcome dataEnded(Sink& sink);

  const HuffmanTree* tree_ = nullptr;
  std::int32_t fileSize_ = 0;
  std::uint32_t storedCF_ = 0;
  DecodePath path_;
  bool useTable_ = false;  // the table is worth building for this entry
  bool useLanes_ = false;  // lanes are worth trying for this entry
  // The bits a symbol is expected to take, in 1/DecodeTable::kMeanBitsScale.
  std::uint64_t laneBitsPerSymbol_ = 0;
  std::int64_t packedLength_ = -1;  // as the entry gives it
  DecodeTable table_;
  InterleavedLanes lanes_;
  PackedInput input_;
  // Where one decode stands between two chunks:
  //   node_        where the walk stands; the root between symbols
  //   remaining_   symbols still to produce
  //   outFill_     bytes waiting in outBuffer_, 0 ... outCapacity_
  std::int32_t node_ = -1;
  std::int64_t remaining_ = 0;
  // The output buffer holds whole WriteBuffer units; when the data runs
  // out, only the units a further byte followed are written, as if each
  // had been written on its own.
  std::size_t outUnit_;                  // WriteBuffer * 4
  std::size_t outCapacity_;              // batchedBufferBytes(WriteBuffer)
  std::vector<std::uint8_t> outBuffer_;  // outCapacity_ bytes and room for one put
  std::size_t outFill_ = 0;
  CfAccumulator cf_;
  //   inputLimit_  packed bytes the decode may read, -1 = no limit
  //   inputRead_   packed bytes of the chunks before the current one
  //   bitsUsed_    set when a decode completes
  std::int64_t inputLimit_ = -1;
  std::int64_t inputRead_ = 0;
  std::int64_t bitsUsed_ = 0;
};

}  // namespace tarnwick
