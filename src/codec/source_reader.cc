#include "codec/source_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/console.h"
#include "common/messages.h"
#include "common/progress.h"

namespace tarnwick {
namespace {

// Chunks shorter than this are counted straight into the frequency table:
// clearing and merging the striped tables would cost more than it saves.
constexpr std::size_t kStripedCountMinBytes = 1024;
constexpr std::size_t kPairs = std::size_t{1} << 16;

// Counters are 32-bit as stored; a file too large for them is refused by
// the add command, so wrapping here only keeps the arithmetic defined.
void addCount(std::int32_t& counter, std::uint32_t count) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + count);
}

// Four tables take turns, so runs of one byte value do not make every
// increment wait for the previous one to reach memory.
class StripedCounter final {
 public:
  void countWord(std::uint64_t word) {
    ++counts_[0][word & 0xFF];
    ++counts_[1][(word >> 8) & 0xFF];
    ++counts_[2][(word >> 16) & 0xFF];
    ++counts_[3][(word >> 24) & 0xFF];
    ++counts_[0][(word >> 32) & 0xFF];
    ++counts_[1][(word >> 40) & 0xFF];
    ++counts_[2][(word >> 48) & 0xFF];
    ++counts_[3][word >> 56];
  }
  void countByte(std::uint8_t byte) { ++counts_[0][byte]; }
  void addTo(FrequencyTable& frequency) const {
    for (std::size_t value = 0; value < frequency.size(); ++value)
      addCount(frequency[value],
               counts_[0][value] + counts_[1][value] + counts_[2][value] + counts_[3][value]);
  }

 private:
  std::uint32_t counts_[4][256] = {};
};

// One pass over a chunk that counts every byte and, when asked, folds it
// into the CF value (by whole 200-byte blocks, see cf_value.h).
template <bool kFoldCf>
void countAndFold(std::span<const std::uint8_t> bytes, FrequencyTable& frequency,
                  CfAccumulator& cf) {
  if (bytes.size() < kStripedCountMinBytes) {
    for (const std::uint8_t byte : bytes) {
      addCount(frequency[byte], 1);
      if constexpr (kFoldCf) cf.fold(byte);
    }
    return;
  }
  StripedCounter counter;
  CfBlockSum blocks;
  while (bytes.size() >= CfBlockSum::kBytes) {
    for (std::size_t i = 0; i < CfBlockSum::kWords; ++i) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i * 8, 8);
      counter.countWord(word);
      if constexpr (kFoldCf) blocks.addWord(i, word);
    }
    bytes = bytes.subspan(CfBlockSum::kBytes);
  }
  if constexpr (kFoldCf) cf.fold(blocks);
  for (const std::uint8_t byte : bytes) {
    counter.countByte(byte);
    if constexpr (kFoldCf) cf.fold(byte);
  }
  counter.addTo(frequency);
}

// The first pass over a large file counts two bytes in a row with one
// increment, in a table of every pair kept for the whole pass: half the
// stores of counting byte by byte. Bytes outside whole 200-byte blocks
// are counted one by one straight into the frequency table.
template <bool kFoldCf>
void countPairsAndFold(std::span<const std::uint8_t> bytes, std::span<std::uint32_t> pairs,
                       FrequencyTable& frequency, CfAccumulator& cf) {
  CfBlockSum blocks;
  while (bytes.size() >= CfBlockSum::kBytes) {
    for (std::size_t i = 0; i < CfBlockSum::kWords; ++i) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i * 8, 8);
      ++pairs[word & 0xFFFF];
      ++pairs[(word >> 16) & 0xFFFF];
      ++pairs[(word >> 32) & 0xFFFF];
      ++pairs[word >> 48];
      if constexpr (kFoldCf) blocks.addWord(i, word);
    }
    bytes = bytes.subspan(CfBlockSum::kBytes);
  }
  if constexpr (kFoldCf) cf.fold(blocks);
  for (const std::uint8_t byte : bytes) {
    addCount(frequency[byte], 1);
    if constexpr (kFoldCf) cf.fold(byte);
  }
}

// Each pair counted once holds one of each of its two bytes, whichever
// order the host loaded them in.
void addPairs(std::span<const std::uint32_t> pairs, FrequencyTable& frequency) {
  for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
    addCount(frequency[pair & 0xFF], pairs[pair]);
    addCount(frequency[pair >> 8], pairs[pair]);
  }
}

}  // namespace

SourceReader::SourceReader(std::int32_t readBufferWords)
    : buffer_(static_cast<std::size_t>(readBufferWords) * 4) {}

void SourceReader::open(FileHandle&& file, std::string_view name) {
  const std::int64_t size = file.seek(0, Origin::end);
  file.seek(0, Origin::start);
  open(std::move(file), name, size);
}

void SourceReader::open(FileHandle&& file, std::string_view name, std::int64_t size) {
  file_ = std::move(file);
  name_ = name;
  cf_.reset();
  fileSize_ = size;
  filled_ = 0;
  frequency_.fill(0);
  readFailed_ = false;
  firstPassFoldedCf_ = false;
  countingPairs_ = size >= kPairCountMinFileSize;
  if (countingPairs_) pairCounts_.assign(kPairs, 0);
  replay_ = false;
  replayed_ = false;
  pass_ = Pass{};
}

std::int32_t SourceReader::readChunk() {
  return readAtMost(buffer_.size());
}

std::int32_t SourceReader::readAtMost(std::size_t limit) {
  std::span<std::uint8_t> free = std::span(buffer_).subspan(static_cast<std::size_t>(filled_));
  free = free.first(std::min(free.size(), limit));
  if (free.empty()) return 0;
  pass_.wholeInBuffer = pass_.wholeInBuffer && filled_ == pass_.bytes;
  const std::int32_t count = file_.read(free);
  if (count < 0) {
    printText(messages::kUnexpectedFileError);
    readFailed_ = true;
    return 0;
  }
  if (count == 0) return 0;
  pass_.bytes += count;
  filled_ += count;
  noteProgress(count);
  return filled_;
}

std::int32_t SourceReader::readMeasured() {
  if (fileSize_ < 0) return readChunk();
  return readAtMost(static_cast<std::size_t>(std::max<std::int64_t>(fileSize_ - pass_.bytes, 0)));
}

std::int32_t SourceReader::readCounting() {
  return readCountingFolding<false>();
}

std::int32_t SourceReader::readCountingCF() {
  firstPassFoldedCf_ = true;
  return readCountingFolding<true>();
}

template <bool kFoldCf>
std::int32_t SourceReader::readCountingFolding() {
  const std::int32_t before = filled_;
  const std::int32_t result = readMeasured();
  const std::span<const std::uint8_t> bytes = chunk().subspan(static_cast<std::size_t>(before));
  if (!countingPairs_) {
    countAndFold<kFoldCf>(bytes, frequency_, cf_);
    return result;
  }
  countPairsAndFold<kFoldCf>(bytes, pairCounts_, frequency_, cf_);
  // The pass ends at the measured size or where the file ends (or fails)
  // before it: the counts must be whole by then.
  if (result == 0 || pass_.bytes >= fileSize_) {
    addPairs(pairCounts_, frequency_);
    countingPairs_ = false;
  }
  return result;
}

void SourceReader::rewind() {
  firstPassBytes_ = pass_.bytes;
  replay_ = pass_.wholeInBuffer && pass_.bytes == fileSize_ && filled_ == 0;
  replayed_ = replay_;
  if (!replay_) file_.seek(0, Origin::start);
  check_ = Check{};
  pass_ = Pass{};
}

std::int32_t SourceReader::readAgain() {
  if (replay_) {
    replay_ = false;
    pass_.bytes = firstPassBytes_;
    filled_ = static_cast<std::int32_t>(firstPassBytes_);
    noteProgress(firstPassBytes_);
    return filled_;
  }
  const std::int32_t before = filled_;
  const std::int32_t result = readMeasured();
  const std::span<const std::uint8_t> bytes = chunk().subspan(static_cast<std::size_t>(before));
  if (firstPassFoldedCf_) {
    check_.cf.fold(bytes);
  } else {
    countAndFold<false>(bytes, check_.frequency, check_.cf);
  }
  return result;
}

bool SourceReader::sameAsFirstPass() const {
  if (replayed_) return true;
  if (pass_.bytes != firstPassBytes_) return false;
  return firstPassFoldedCf_ ? check_.cf.value() == cf_.value() : check_.frequency == frequency_;
}

std::span<const std::uint8_t> SourceReader::chunk() const {
  return std::span(buffer_).first(static_cast<std::size_t>(filled_));
}

void SourceReader::close() {
  // The source was only read: closing it cannot lose anything.
  (void)file_.close();
}

}  // namespace tarnwick
