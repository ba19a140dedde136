#include "codec/cf_value.h"

#include <cstring>

namespace tarnwick {

// Word k holds bytes 8k ... 8k + 7, which belong to the eight lanes from
// 8k mod 25 on. Each word is XORed, in the memory order it was loaded in,
// into a buffer seven bytes longer than the cycle at that place; the bytes
// that ran past lane 24 then wrap round to lanes 0 ... 6.
std::array<std::uint8_t, kCfShiftCycle> CfBlockSum::lanes() const {
  constexpr std::size_t kWordBytes = 8;
  std::array<std::uint8_t, kCfShiftCycle + kWordBytes - 1> spread{};
  std::size_t at = 0;
  for (const std::uint64_t word : words_) {
    std::uint64_t lanesThere;
    std::memcpy(&lanesThere, spread.data() + at, kWordBytes);
    lanesThere ^= word;
    std::memcpy(spread.data() + at, &lanesThere, kWordBytes);
    at += kWordBytes;
    if (at >= kCfShiftCycle) at -= kCfShiftCycle;
  }
  std::array<std::uint8_t, kCfShiftCycle> lanes;
  std::memcpy(lanes.data(), spread.data(), kCfShiftCycle);
  for (std::size_t j = 0; j + 1 < kWordBytes; ++j)
    lanes[j] ^= spread[kCfShiftCycle + j];
  return lanes;
}

bool CfBlockSum::empty() const {
  for (const std::uint64_t word : words_) {
    if (word != 0) return false;
  }
  return true;
}

// The bytes after the last whole block are a block too, cut short: the
// bytes missing from it count as zeros, which change nothing. So a piece
// costs its words and one reduction of the block, whatever its length.
void CfAccumulator::fold(std::span<const std::uint8_t> bytes) {
  CfBlockSum blocks;
  const std::size_t size = bytes.size();
  while (bytes.size() >= CfBlockSum::kBytes) {
    blocks.add(bytes.data());
    bytes = bytes.subspan(CfBlockSum::kBytes);
  }
  std::size_t index = 0;
  for (; bytes.size() >= 8; ++index, bytes = bytes.subspan(8)) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data(), 8);
    blocks.addWord(index, word);
  }
  if (!bytes.empty()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), bytes.size());
    blocks.addWord(index, word);
  }
  fold(blocks);
  shift_ = static_cast<std::int32_t>((static_cast<std::size_t>(shift_) + size) % kCfShiftCycle);
}

void CfAccumulator::fold(const CfBlockSum& blocks) {
  if (blocks.empty()) return;
  std::int32_t shift = shift_;
  for (const std::uint8_t lane : blocks.lanes()) {
    value_ ^= static_cast<std::uint32_t>(lane) << shift;
    if (++shift == kCfShiftCycle) shift = 0;
  }
}

}  // namespace tarnwick
