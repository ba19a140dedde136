// What every fuzz target shares: a private scratch directory (made with
// mkdtemp, so parallel fuzzing processes never share a file), whole-file
// writes and reads through FileHandle, a check macro that aborts with the
// broken property, and the silencing of the program's console messages,
// which would otherwise dominate the time of each input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace tarnwick::fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", file, line, condition);
  std::abort();
}

// Holds for every input, or the input is a finding.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tarnwick::fuzz::fail(#condition, __FILE__, __LINE__))

// The scratch directory of this process, created on first use below
// $TMPDIR (or /tmp) and removed when the process exits normally.
inline const std::string& privateDirectory() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnwick-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string removeAtExit;
    removeAtExit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return pattern;
  }();
  return path;
}

inline std::string privatePath(const char* name) {
  return privateDirectory() + "/" + name;
}

// Creates (or empties) the file and writes bytes into it.
inline void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  FileHandle file = FileHandle::create(path);
  FUZZ_CHECK(file.isOpen());
  FUZZ_CHECK(file.writeAll(bytes));
  FUZZ_CHECK(file.close());
}

// Everything from the start of an open file.
inline Bytes readAll(FileHandle& file) {
  Bytes bytes;
  FUZZ_CHECK(file.seek(0, Origin::start) == 0);
  std::uint8_t chunk[65536];
  for (;;) {
    const std::int32_t n = file.read(chunk);
    FUZZ_CHECK(n >= 0);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

// Standard output goes nowhere: the targets check results, not texts.
inline void silenceStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Takes typed values off the front of an input; past its end every value
// is 0, so any input, however short, is usable.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }
  std::uint16_t le16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t le32() {
    const std::uint32_t low = le16();
    return low | static_cast<std::uint32_t>(le16()) << 16;
  }
  // At most count bytes.
  std::span<const std::uint8_t> take(std::size_t count) {
    const std::size_t n = count < rest_.size() ? count : rest_.size();
    const auto taken = rest_.first(n);
    rest_ = rest_.subspan(n);
    return taken;
  }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace tarnwick::fuzz
