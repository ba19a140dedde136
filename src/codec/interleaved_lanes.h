// Speculative decoding of one stretch of a chunk in several lanes at once.
// The walk is one long chain of dependent look-ups; lanes started at other
// bit positions give the processor independent chains to overlap.
//
// Lane 0 starts where the walk really stands (at the root). Every later
// lane starts at a guessed bit position, as if a code word began there, and
// records where its first look-ups start. Huffman code words resynchronise
// after a few symbols, so the lane before, stepping one symbol at a time
// once it reaches the later lane's start, soon stands at the root exactly
// where the later lane started one of its look-ups: from there on both
// walks are the same walk, and the later lane's output from that look-up is
// exact. A lane that meets none of the recorded positions ends the stretch
// there, so only output the walk itself produces is ever handed out, for
// every tree, damaged ones included.
//
// Everything happens inside the chunk already read; nothing is read or
// written here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decode_table.h"
#include "codec/tree_walk.h"

namespace tarnwick {

class InterleavedLanes final {
 public:
  // Up to kNarrowLanes lanes share stretches as short as kMinStretchBits;
  // the lanes beyond them pay for their joins only over stretches of at
  // least kWideStretchBits. Five lanes are as many as keep their bits and
  // output pointers in registers beside the table's.
  static constexpr std::size_t kLanes = 5;
  static constexpr std::size_t kNarrowLanes = 4;
  static constexpr std::uint64_t kWideStretchBits = 8192;
  // The shortest stretch worth a lane, and the longest one a lane takes on
  // (it bounds the scratch output of a lane; over a chunk of many
  // stretches, longer ones leave fewer joins and ends of lanes to pay for).
  static constexpr std::uint64_t kMinStretchBits = 512;
  static constexpr std::uint64_t kMaxStretchBits = 131072;

  struct Result {
    std::uint64_t endBit;  // where the walk stands at the root again
    std::size_t lanes;     // lanes started; segmentCount of them were joined
    std::size_t segmentCount;
    // The exact output from startBit to endBit, in order; valid until the
    // next decode.
    std::array<std::span<const std::uint8_t>, kLanes> segments;
  };

  // True when the chunk has room for at least two lanes after startBit,
  // counting at most maxBits bits.
  static bool worthwhile(std::size_t chunkBytes, std::uint64_t startBit, std::uint64_t maxBits);

  // Lanes are in use while enough of their recent joins succeed, and
  // otherwise rest for a number of chunks; every entry starts with them in
  // use.
  void startEntry();
  void startChunk();
  bool inUse() const { return restChunks_ == 0; }

  // Decodes chunk from startBit, where the walk stands at the root, using
  // about maxBits bits at most. endBit is past startBit whenever
  // worthwhile() holds, except when the walk meets a code word longer than
  // the stretch of lane 0.
  Result decode(std::span<const std::uint8_t> chunk, std::uint64_t startBit, std::uint64_t maxBits,
                const DecodeTable& table, const TreeWalk& walk);

 private:
  void judge(const Result& result);

  std::vector<std::uint8_t> scratch_;  // the output of every lane
  std::size_t joinsTried_ = 0;         // since the last judgement
  std::size_t joinsMade_ = 0;
  std::size_t restChunks_ = 0;  // chunks still to go without lanes
  std::size_t nextRest_ = 1;    // chunks of the next rest
};

}  // namespace tarnwick
