// Whole-file reads and writes for fixtures, and the shared corpus.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  writeBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The real files of the shared corpus, or an empty list where the corpus is
// not beside the repository (tests then skip with a message).
inline std::vector<std::filesystem::path> corpusFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_CORPUS_DIR, error)) {
    if (entry.is_regular_file() && entry.path().filename() != "SOURCE.md")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#define TARNWICK_REQUIRE_CORPUS(files)                       \
  if ((files).empty())                                       \
  GTEST_SKIP() << "corpus not found at " TARNWICK_CORPUS_DIR \
                  " (it exists only on the project's machines)"

}  // namespace tarnwick::test
