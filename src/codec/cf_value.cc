#include "codec/cf_value.h"

#include <bit>

namespace tarnwick {

std::uint8_t CfBlockSum::byte(std::size_t i) const {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  const std::size_t shift =
      std::endian::native == std::endian::little ? (i % 8) * 8 : (7 - i % 8) * 8;
  return static_cast<std::uint8_t>(words_[i / 8] >> shift);
}

bool CfBlockSum::empty() const {
  for (const std::uint64_t word : words_) {
    if (word != 0) return false;
  }
  return true;
}

void CfAccumulator::fold(std::span<const std::uint8_t> bytes) {
  CfBlockSum blocks;
  while (bytes.size() >= CfBlockSum::kBytes) {
    blocks.add(bytes.data());
    bytes = bytes.subspan(CfBlockSum::kBytes);
  }
  fold(blocks);
  for (const std::uint8_t byte : bytes)
    fold(byte);
}

void CfAccumulator::fold(const CfBlockSum& blocks) {
  if (blocks.empty()) return;
  // Lanes 25 apart share a shift: reduce the 200 bytes to 25 first.
  std::array<std::uint8_t, kCfShiftCycle> lanes{};
  for (std::size_t i = 0; i < CfBlockSum::kBytes; ++i)
    lanes[i % kCfShiftCycle] ^= blocks.byte(i);
  std::int32_t shift = shift_;
  for (const std::uint8_t lane : lanes) {
    value_ ^= static_cast<std::uint32_t>(lane) << shift;
    if (++shift == kCfShiftCycle) shift = 0;
  }
}

}  // namespace tarnwick
