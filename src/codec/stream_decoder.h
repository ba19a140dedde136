// Turns one entry's packed data back into bytes by walking its parsed tree,
// stopping after exactly the stored file size. Extraction writes the bytes
// through an output buffer of WriteBuffer words; testing only recomputes
// the CF value. Both print their verdict texts and return the verdict;
// statusOf() turns it into the exit status.
//
// Extraction and testing are one decode, told apart by where full output
// buffers go (the sink). Entries of some size are decoded by table
// (decode_table.h), long stretches of a chunk in interleaved lanes
// (interleaved_lanes.h), with the bit walk taking over for long code
// words, damaged trees and the last bits of every chunk; the result, down
// to which output buffers were written when the data runs out and which
// chunks were read, is the bit walk's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/cf_value.h"
#include "codec/decode_table.h"
#include "codec/huffman_tree.h"
#include "codec/interleaved_lanes.h"
#include "codec/packed_data_reader.h"
#include "common/console.h"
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

class StreamDecoder final {
 public:
  StreamDecoder(std::int32_t writeBufferWords, std::int32_t readBufferWords,
                DecodePath path = DecodePath::fastest);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Prepares one entry. An absent tree (root -1 with a non-zero file size,
  // or a description that did not parse) prints the kernel-fault text and
  // returns false. Otherwise opens the reader on the archive, which it
  // leaves where it is: decoding reads from the archive's position, so the
  // caller puts it at the data offset before extract() or test(). The tree
  // must stay unchanged until the entry is decoded.
  [[nodiscard]] bool setup(FileHandle& archive, const HuffmanTree& tree, bool treeParsed,
                           std::int32_t fileSize, std::uint32_t storedCF);

  // Decodes into output, which the caller opened (truncated) and closes.
  [[nodiscard]] DecodeVerdict extract(FileHandle& output);
  [[nodiscard]] DecodeVerdict test();

 private:
  enum class Outcome { complete, dataEnded, writeFailed };
  enum class ChunkOutcome { needMore, complete, writeFailed };

  template <class Sink>
  Outcome decode(Sink& sink);
  template <class Sink>
  ChunkOutcome decodeChunk(Sink& sink, std::span<const std::uint8_t> chunk);
  // Appends exact output of the lanes, writing out full buffers on the way.
  template <class Sink>
  [[nodiscard]] bool append(Sink& sink, std::span<const std::uint8_t> bytes, std::size_t& fill);
  // Writes out the full output buffer and moves the fill bytes after it
  // to its start.
  template <class Sink>
  [[nodiscard]] bool spill(Sink& sink, std::size_t& fill);

  const HuffmanTree* tree_ = nullptr;
  std::int32_t fileSize_ = 0;
  std::uint32_t storedCF_ = 0;
  DecodePath path_;
  bool useTable_ = false;  // the table is worth building for this entry
  bool useLanes_ = false;  // lanes are worth trying for this entry
  std::size_t joinsTried_ = 0;
  std::size_t joinsMade_ = 0;
  DecodeTable table_;
  InterleavedLanes lanes_;
  PackedDataReader reader_;
  // State of one decode:
  //   node_        where the walk stands; the root between symbols
  //   remaining_   symbols still to produce
  //   outFill_     bytes waiting in outBuffer_ between chunks, 0 ... outCapacity_
  std::int32_t node_ = -1;
  std::int64_t remaining_ = 0;
  std::size_t outCapacity_;              // WriteBuffer * 4
  std::vector<std::uint8_t> outBuffer_;  // outCapacity_ bytes and room for one put
  std::size_t outFill_ = 0;
  CfAccumulator cf_;
};

}  // namespace tarnwick
