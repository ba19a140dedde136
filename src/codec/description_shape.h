// How long a stored tree description is, read from the description itself:
// the writer stores its bit count rounded up to whole bytes, so the bits
// say where the description ends without the header's data offset. A
// reader that cannot trust the header (recovering a damaged archive) takes
// the length from here, and the code lengths bound how many packed bytes a
// file of a given size can take.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick {

struct DescriptionShape {
  // Stored bytes of the description, -1 when the bytes do not begin with a
  // description as the writer writes one: in the tree form every node has
  // two children or none and at most 512 nodes, the empty form has eight 0
  // value bits, and the bits after the last one of the last byte are 0.
  std::int32_t length = -1;
  std::int32_t shortestCode = 0;  // code word lengths in bits; 0 for the empty form
  std::int32_t longestCode = 0;
};

// Looks at no more bytes than given; a description that would go on past
// them has length -1.
DescriptionShape measureDescription(std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
