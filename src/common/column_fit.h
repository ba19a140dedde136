// A text cut to a number of terminal columns. The progress line shows an
// entry's name in what its figures leave free; a name too long for that
// keeps its beginning and its end, where the file's own name is, with one
// "..." between them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Columns text takes, counting every non-ASCII character as two, so that
// a line measured this way never wraps.
std::size_t columnsOf(std::string_view text);

// text itself when it fits in columns; otherwise its beginning, "..." and
// its end, at most columns wide, with characters kept whole and the end
// never shorter than the beginning. Empty when not even "..." fits.
std::string fitToColumns(std::string_view text, std::size_t columns);

}  // namespace tarnwick
