// How often each byte value occurs in one file: what the first pass of an
// add counts and what the Huffman tree is built from. Counters are signed
// 32-bit as in the rest of the format; a file large enough to overflow one
// cannot be stored and is refused before it is read.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

using FrequencyTable = std::array<std::int32_t, 256>;

}  // namespace tarnwick
