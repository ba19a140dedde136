// The program's console text as tests expect it, spelled out here rather
// than taken from its message table, and small searches over captured text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::test {

// The whole line a Fatal message prints.
inline std::string fatal(std::string_view text) {
  return "\n|=> [Fatal error] " + std::string(text) + " => program terminated.";
}
// A Fatal message about one file, named as printed (escaped on a terminal).
inline std::string fatalAbout(std::string_view name, std::string_view text) {
  return fatal(std::string(name) + ": " + std::string(text));
}
inline constexpr std::string_view kFatalMark = "[Fatal error]";
inline constexpr std::string_view kPackingComplete = "\nPacking Complete.";
inline constexpr std::string_view kOk = "...Ok!";

inline std::size_t countOf(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size()))
    ++count;
  return count;
}

inline bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

}  // namespace tarnwick::test
