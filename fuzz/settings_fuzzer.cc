// The settings load of any file of 0 to 20 bytes (or none), then "-config"
// with any argument words, both held against the rules restated here: a
// file is taken only when its first 12 bytes hold skipCF 0 or 1 and two
// buffer sizes of 4 to 65536 words; "-config" writes exactly the 12 bytes
// its words describe, or leaves the file alone when the words are invalid.
//
// Input: length byte (21 = no file), the file's bytes, then the argument
// words separated by zero bytes.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "common/settings.h"
#include "fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

constexpr std::size_t kLongestFile = 20;
constexpr std::size_t kMostWords = 6;

std::int32_t le32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

Settings expectedLoad(const std::optional<Bytes>& file) {
  if (!file || file->size() < 12) return kDefaultSettings;
  const Settings read{le32At(*file, 0), le32At(*file, 4), le32At(*file, 8)};
  const auto bufferOk = [](std::int32_t words) { return words >= 4 && words <= 65536; };
  if ((read.skipCF == 0 || read.skipCF == 1) && bufferOk(read.ReadBuffer) &&
      bufferOk(read.WriteBuffer)) {
    return read;
  }
  return kDefaultSettings;
}

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The buffer size a "R=..." or "W=..." word gives, or nothing when the
// word is not one (wrong prefix, longer than 8 characters).
std::optional<std::int32_t> bufferWord(std::string_view word, char letter) {
  if (word.size() > 8 || word.size() < 2 || word[0] != letter || word[1] != '=')
    return std::nullopt;
  std::string_view text = word.substr(2);
  while (!text.empty() && isCSpace(text.front()))
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return 4096;
  std::int32_t value = 0;  // at most six digits fit after the prefix
  for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1))
    value = value * 10 + (text.front() - '0');
  if (negative) value = -value;
  return value > 0 ? value : 4096;
}

// The 12 bytes "-config" must write, or nothing.
std::optional<Bytes> expectedConfigFile(const std::vector<std::string>& words) {
  if (words.size() != 3) return std::nullopt;
  std::int32_t skipCF;
  if (words[0] == "skipCF=Y") {
    skipCF = 1;
  } else if (words[0] == "skipCF=N") {
    skipCF = 0;
  } else {
    return std::nullopt;
  }
  const auto readBuffer = bufferWord(words[1], 'R');
  const auto writeBuffer = bufferWord(words[2], 'W');
  if (!readBuffer || !writeBuffer) return std::nullopt;
  Bytes file;
  for (const std::int32_t value : {skipCF, *readBuffer, *writeBuffer}) {
    for (int shift = 0; shift < 32; shift += 8)
      file.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
  }
  return file;
}

std::optional<Bytes> settingsFile() {
  FileHandle file = FileHandle::openReadOnly(kSettingsFileName);
  if (!file.isOpen()) return std::nullopt;
  return readAll(file);
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnwick::fuzz::silenceStdout();
  // The settings file lives in the current directory.
  if (chdir(tarnwick::fuzz::privateDirectory().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  using namespace tarnwick::fuzz;
  InputReader input(data, size);
  const std::size_t length = input.byte() % (kLongestFile + 2);
  std::optional<Bytes> file;
  if (length <= kLongestFile) {
    const auto bytes = input.take(length);
    file = Bytes(bytes.begin(), bytes.end());
    writeFile(kSettingsFileName, *file);
  } else {
    (void)removeFile(kSettingsFileName);
  }
  FUZZ_CHECK(loadSettings() == expectedLoad(file));

  std::vector<std::string> words;
  const auto rest = input.rest();
  if (!rest.empty()) words.emplace_back();
  for (const std::uint8_t byte : rest) {
    if (byte != 0) {
      words.back().push_back(static_cast<char>(byte));
    } else if (words.size() < kMostWords) {
      words.emplace_back();
    } else {
      break;
    }
  }
  std::vector<const char*> argv = {"tarnwick", "-config"};
  for (const std::string& word : words)
    argv.push_back(word.c_str());
  (void)configCommand(static_cast<int>(argv.size()), argv.data());
  const std::optional<Bytes> written = expectedConfigFile(words);
  FUZZ_CHECK(settingsFile() == (written ? written : file));
  FUZZ_CHECK(loadSettings() == expectedLoad(written ? written : file));
  return 0;
}
