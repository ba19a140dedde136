// Chunked reading of one source file for the add command's two passes. The
// reader owns the source it is opened on: it closes it at close(), at the
// next open() or when it is destroyed, and no one else does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/cf_value.h"
#include "codec/frequency_table.h"
#include "platform/file_handle.h"

namespace tarnwick {

class SourceReader final {
 public:
  // Files of at least this size are counted by pairs of bytes (clearing
  // and adding up the pair table costs what counting 200 KB by pairs
  // saves).
  static constexpr std::int64_t kPairCountMinFileSize = std::int64_t{1} << 20;

  // The chunk buffer holds readBufferWords * 4 bytes.
  explicit SourceReader(std::int32_t readBufferWords);
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Starts on a new file, taking it over (the previous one is closed):
  // measures its size (leaving the position at the start), resets the CF
  // value to the seed, the counters and the fill count.
  void open(FileHandle&& file, std::string_view name);
  // As open(), for a file just opened whose size the caller has measured
  // already (FileHandle::status()), so nothing has to be moved.
  void open(FileHandle&& file, std::string_view name, std::int64_t size);

  // Reads up to capacity - filled bytes after the bytes already buffered and
  // returns the new fill count; 0 at end of file. A read error prints
  // "Unexpected file error!" and returns 0.
  std::int32_t readChunk();
  // readChunk, but never past the size measured at open(): a source that
  // grows is read as it was measured, and the read that would only find
  // the end is never made. Also counts every byte read in frequency().
  std::int32_t readCounting();
  // readCounting, also folding every byte read into the CF value. The
  // counts are complete once the measured size has been read or a read
  // returned 0.
  std::int32_t readCountingCF();

  // The second pass of an add, after a first pass of readCounting or
  // readCountingCF: goes back to the start of the file. When one read took
  // in the whole file, its bytes are still in the buffer; they are handed
  // out again instead of being read a second time.
  void rewind();
  // The read of the second pass, bounded like readCounting; the bytes are
  // also taken in the way the first pass took them, see sameAsFirstPass().
  std::int32_t readAgain();
  // Whether the second pass, once complete, read what the first pass read:
  // the same number of bytes with the same CF value, or (when the first
  // pass skipped the CF value) the same count of every byte value.
  bool sameAsFirstPass() const;

  // The first filled() bytes of the buffer: the chunk just read.
  std::span<const std::uint8_t> chunk() const;
  std::int32_t filled() const { return filled_; }
  // Callers use up a chunk and then set the fill count back to 0.
  void resetFill() { filled_ = 0; }

  // Closes the source; the reader reads nothing more until the next open().
  void close();

  // Size measured at open(), -1 when the file cannot be measured; 64-bit so
  // that a file of 2 GiB or more can be recognised and refused instead of
  // wrapping.
  std::int64_t fileSize() const { return fileSize_; }
  std::uint32_t cfValue() const { return cf_.value(); }
  // Overrides the CF value (kCfNotComputed when CF values are skipped).
  void setCfValue(std::uint32_t value) { cf_.overwrite(value); }
  const FrequencyTable& frequency() const { return frequency_; }
  const std::string& name() const { return name_; }
  // True once a read error has been reported since open().
  bool readFailed() const { return readFailed_; }

 private:
  // What one pass has taken in so far.
  struct Pass {
    std::int64_t bytes = 0;     // read since the pass began
    std::int32_t reads = 0;     // reads that returned data
    bool wholeInBuffer = true;  // every byte read is still at its offset in the buffer
  };
  // What the second pass takes in to compare with the first.
  struct Check {
    CfAccumulator cf;
    FrequencyTable frequency{};
  };

  template <bool kFoldCf>
  std::int32_t readCountingFolding();
  // One read into the free part of the buffer, of at most limit bytes.
  std::int32_t readAtMost(std::size_t limit);
  // A read that stops at the size measured at open().
  std::int32_t readMeasured();

  std::vector<std::uint8_t> buffer_;  // capacity bytes
  FileHandle file_;                   // the source being read
  std::int32_t filled_ = 0;           // bytes of the current chunk in buffer_
  CfAccumulator cf_;
  FrequencyTable frequency_{};  // occurrences of each byte value since open()
  // Occurrences of each pair of bytes (the first plus 256 times the second,
  // as loaded) not yet in frequency_, while countingPairs_.
  std::vector<std::uint32_t> pairCounts_;
  bool countingPairs_ = false;
  std::int64_t fileSize_ = 0;
  std::string name_;
  bool readFailed_ = false;
  bool firstPassFoldedCf_ = false;  // readCountingCF was used since open()
  Pass pass_;                       // the pass under way
  std::int64_t firstPassBytes_ = 0;
  bool replay_ = false;    // the next readAgain hands out the buffered file
  bool replayed_ = false;  // the second pass is the buffered first one
  Check check_;
};

}  // namespace tarnwick
