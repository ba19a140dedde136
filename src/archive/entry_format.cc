#include "archive/entry_format.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace tarnwick::entry_format {

std::vector<std::uint8_t> encodeHeader(std::string_view name, std::int32_t fileSize,
                                       std::uint32_t cfValue, std::uint32_t dataOffset,
                                       std::uint32_t nextOffset,
                                       std::span<const std::uint8_t> description) {
  std::vector<std::uint8_t> header(kFixedBytes + name.size() + description.size());
  std::uint8_t* out = header.data();
  *out++ = kNameOpen;
  out = std::copy(name.begin(), name.end(), out);
  *out++ = kNameClose;
  for (const std::uint32_t field :
       {static_cast<std::uint32_t>(fileSize), cfValue, dataOffset, nextOffset}) {
    storeLe32(out, field);
    out += 4;
  }
  std::copy(description.begin(), description.end(), out);
  return header;
}

}  // namespace tarnwick::entry_format
