#include "common/column_fit.h"

#include <limits>

namespace tarnwick {
namespace {

constexpr std::string_view kCut = "...";

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t widthOfCharacterAt(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 2;
}

// Bytes of the longest beginning of text that fits in columns; used is set
// to the columns it takes.
std::size_t headFitting(std::string_view text, std::size_t columns, std::size_t& used) {
  used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && isContinuationByte(text[next]))
      ++next;
    const std::size_t width = widthOfCharacterAt(text, end);
    if (used + width > columns) break;
    used += width;
    end = next;
  }
  return end;
}

// Where the longest end of text that fits in columns begins.
std::size_t tailFitting(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t start = text.size();
  while (start > 0) {
    std::size_t previous = start - 1;
    while (previous > 0 && isContinuationByte(text[previous]))
      --previous;
    const std::size_t width = widthOfCharacterAt(text, previous);
    if (used + width > columns) break;
    used += width;
    start = previous;
  }
  return start;
}

}  // namespace

std::size_t columnsOf(std::string_view text) {
  std::size_t used = 0;
  headFitting(text, std::numeric_limits<std::size_t>::max(), used);
  return used;
}

std::string fitToColumns(std::string_view text, std::size_t columns) {
  if (columnsOf(text) <= columns) return std::string(text);
  if (columns < kCut.size()) return std::string();
  // The beginning gets the smaller half; what it leaves unused (a wide
  // character at its edge) goes to the end.
  const std::size_t room = columns - kCut.size();
  std::size_t headColumns = 0;
  const std::size_t headEnd = headFitting(text, room / 2, headColumns);
  const std::size_t tailStart = tailFitting(text, room - headColumns);
  std::string shown(text.substr(0, headEnd));
  shown += kCut;
  shown += text.substr(tailStart);
  return shown;
}

}  // namespace tarnwick
