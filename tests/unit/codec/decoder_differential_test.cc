// Every way the decoder can go about an entry (lanes and table, table
// alone, the bit walk) against the plain bit walk of the format's rules:
// on every corpus file and damaged copies of it, and on seeded random
// trees and data, under several ReadBuffer and WriteBuffer sizes. The
// output bytes (also what is left in the file after a fault), the verdict
// and the printed text must be the walk's in every case.
#include <gtest/gtest.h>

#include <random>

#include "codec_harness.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::DecodeCase;
using test::Mode;

// The default buffers are batched as the program batches them; the others
// read and write one buffer at a time, so that chunk boundaries fall often.
struct Buffers {
  std::int32_t read;
  std::int32_t write;
  std::size_t batch = 0;
};
constexpr Buffers kDefaultBuffers{4096, 4096, kBatchLimitBytes};

constexpr DecodePath kPaths[] = {DecodePath::fastest, DecodePath::tableOnly, DecodePath::bitWalk};

const char* pathName(DecodePath path) {
  switch (path) {
    case DecodePath::fastest:
      return "lanes";
    case DecodePath::tableOnly:
      return "table";
    case DecodePath::bitWalk:
      return "walk";
  }
  return "?";
}

// One stored entry as the decoder meets it.
struct Entry {
  HuffmanTree tree;
  Bytes packed;
  std::int32_t fileSize;
  std::uint32_t storedCF;
};

// Decodes the entry in both modes along the given paths and compares each
// run with the walk. Lanes also run told the packed length, and told half
// of it, as a damaged archive may tell them.
void expectEveryPathAsWalk(const Entry& entry, Buffers buffers,
                           std::span<const DecodePath> paths = kPaths) {
  const test::ReferenceDecode walk = test::referenceWalk(
      entry.tree, entry.packed, entry.fileSize, static_cast<std::size_t>(buffers.write) * 4);
  const auto packedLength = static_cast<std::int64_t>(entry.packed.size());
  for (const Mode mode : {Mode::extract, Mode::test}) {
    for (const DecodePath path : paths) {
      for (const std::int64_t told : {std::int64_t{-1}, packedLength, packedLength / 2}) {
        if (told != -1 && path != DecodePath::fastest) continue;
        SCOPED_TRACE(testing::Message() << "R " << buffers.read << " W " << buffers.write
                                        << " batch " << buffers.batch << " " << pathName(path)
                                        << (mode == Mode::test ? " test" : "") << " told " << told);
        const DecodeCase c{entry.packed, entry.fileSize, entry.storedCF,
                           mode,         buffers.write,  buffers.read,
                           path,         told,           buffers.batch};
        const test::Expected expected = test::expectedFrom(walk, c);
        const test::DecodeRun run = test::decodeFile(entry.tree, true, c);
        ASSERT_TRUE(run.setupOk);
        EXPECT_EQ(run.verdict, expected.verdict);
        EXPECT_EQ(run.printed, expected.printed);
        if (mode == Mode::extract) {
          EXPECT_TRUE(run.output == walk.written)
              << run.output.size() << " bytes written, the walk wrote " << walk.written.size();
        }
      }
    }
  }
}

// Input packed as an add packs it, with its parsed tree, size and CF value.
Entry entryOf(const Bytes& input) {
  HuffmanTree built;
  built.build(test::referenceCount(input));
  Entry entry{{},
              test::referencePack(input, built),
              static_cast<std::int32_t>(input.size()),
              test::referenceCf(input)};
  EXPECT_TRUE(entry.tree.parse(built.description().bytes()));
  return entry;
}

class DecoderDifferentialTest : public testing::Test {
 protected:
  test::TempDir dir_;
};

// Whole files, then the same entry cut short, with a flipped bit, with a
// size beyond the data, with a negative size and without a CF value.
TEST_F(DecoderDifferentialTest, CorpusFilesAndDamagedCopies) {
  const auto files = test::corpusFiles();
  TARNWICK_REQUIRE_CORPUS(files);
  constexpr Buffers kBuffers[] = {kDefaultBuffers, {65536, 3}, {130, 65536}, {7, 1000}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes input = test::readBytes(file);
    Entry whole = entryOf(input);
    Entry cut = whole;
    cut.packed.resize(whole.packed.size() / 3);
    Entry flipped = whole;
    flipped.packed[whole.packed.size() / 2] ^= 0x10;
    Entry beyond = whole;
    beyond.fileSize += 1000;
    Entry negative = whole;
    negative.fileSize = -1;
    Entry unchecked = whole;
    unchecked.storedCF = kCfNotComputed;
    for (const Entry* entry : {&whole, &cut, &flipped, &beyond, &negative, &unchecked}) {
      SCOPED_TRACE(testing::Message() << "size " << entry->fileSize << ", " << entry->packed.size()
                                      << " packed bytes");
      // Every copy with the default buffers and all paths; the whole and
      // the cut entry also with the other buffers, leaving out the slow
      // bit walk.
      expectEveryPathAsWalk(*entry, kBuffers[0]);
      if (entry != &whole && entry != &cut) continue;
      for (const Buffers buffers : std::span(kBuffers).subspan(1))
        expectEveryPathAsWalk(*entry, buffers, std::span(kPaths).first(2));
    }
  }
}

class SeededEntries {
 public:
  explicit SeededEntries(std::uint32_t seed) : random_(seed) {}

  // A tree of one of several kinds: built from skewed or flat
  // frequencies, such a tree with a few description bits flipped, or a
  // description of random bytes.
  bool makeTree(HuffmanTree& tree) {
    FrequencyTable frequency{};
    const int values = 2 + static_cast<int>(random_() % 255);
    const bool skewed = random_() % 2 == 0;
    for (int i = 0; i < values; ++i)
      frequency[random_() % 256] =
          1 + static_cast<std::int32_t>(skewed ? random_() % (1u << (random_() % 20)) : 100);
    HuffmanTree built;
    built.build(frequency);
    Bytes description(built.description().bytes().begin(), built.description().bytes().end());
    switch (random_() % 4) {
      case 0:
        for (int flips = 1 + static_cast<int>(random_() % 3); flips > 0; --flips)
          description[random_() % description.size()] ^=
              static_cast<std::uint8_t>(1u << (random_() % 8));
        break;
      case 1:
        description = bytes(1 + random_() % 400);
        description[0] |= 1;
        break;
      default:
        break;
    }
    return tree.parse(description) && tree.root() != -1;
  }

  // Data packed from random symbols with the tree's own codes where it has
  // them, or random bits; sizes reachable, beyond the data and negative.
  Entry makeEntry(const HuffmanTree& tree) {
    Entry entry{tree, bytes(1000 + random_() % 40000), 0, 0};
    switch (random_() % 4) {
      case 0:
        entry.fileSize = -1;
        break;
      case 1:
        entry.fileSize = static_cast<std::int32_t>(entry.packed.size() * 9);
        break;
      default:
        entry.fileSize = static_cast<std::int32_t>(random_() % (entry.packed.size() * 2));
        break;
    }
    const test::ReferenceDecode walk = test::referenceWalk(tree, entry.packed, entry.fileSize, 4);
    entry.storedCF = random_() % 8 == 0 ? walk.cf ^ 1 : walk.cf;
    return entry;
  }

  Buffers makeBuffers() {
    constexpr std::int32_t kSizes[] = {4, 17, 130, 1000, 4096, 65536};
    return {kSizes[random_() % std::size(kSizes)], kSizes[random_() % std::size(kSizes)]};
  }

 private:
  Bytes bytes(std::size_t size) {
    Bytes result(size);
    for (auto& b : result)
      b = static_cast<std::uint8_t>(random_());
    return result;
  }

  std::mt19937 random_;
};

TEST_F(DecoderDifferentialTest, SeededRandomTreesAndData) {
  SeededEntries seeded(20261223);
  for (int round = 0; round < 120; ++round) {
    HuffmanTree tree;
    if (!seeded.makeTree(tree)) continue;
    SCOPED_TRACE(round);
    const Entry entry = seeded.makeEntry(tree);
    expectEveryPathAsWalk(entry, seeded.makeBuffers());
  }
}

// Real code words of skewed data, so that the lanes' joins mostly succeed
// and their output is what gets written, cut at every kind of place.
TEST_F(DecoderDifferentialTest, SeededPackedData) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Bytes input(5000 + random() % 60000);
    std::geometric_distribution<int> geometric(0.05 + 0.1 * (round % 5));
    for (auto& b : input)
      b = static_cast<std::uint8_t>(std::min(geometric(random), 255));
    Entry entry = entryOf(input);
    entry.packed.resize(entry.packed.size() - random() % 2 * (random() % entry.packed.size()));
    SCOPED_TRACE(testing::Message() << "round " << round);
    constexpr std::int32_t kSizes[] = {4, 130, 4096, 65536};
    expectEveryPathAsWalk(entry, {kSizes[random() % 4], kSizes[random() % 4]});
  }
}

// Inputs whose code words all have one length (1, 2, 4, 8 bits), or
// nearly (7 and 9 bits), or where a run of one byte value stands before
// skewed data: where lanes fall into step only when they start on whole
// bytes, and where a bad start must not decide the rest of the entry.
// Whole, cut short and with a flipped bit.
TEST_F(DecoderDifferentialTest, FixedLengthCodesAndLeadingRuns) {
  std::mt19937 random(11);
  const auto skewed = [&](std::size_t size) {
    Bytes bytes(size);
    std::geometric_distribution<int> geometric(0.15);
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(std::min(geometric(random), 255));
    return bytes;
  };
  std::vector<Bytes> inputs;
  for (const unsigned values : {2u, 4u, 16u, 256u}) {
    Bytes input(70000);
    for (auto& b : input)
      b = static_cast<std::uint8_t>(random() % values);
    inputs.push_back(input);
  }
  Bytes nearlyFlat(70000);
  for (auto& b : nearlyFlat)
    b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 64 : random() % 256);
  inputs.push_back(nearlyFlat);
  Bytes leadingRun(30000, 'a');
  const Bytes rest = skewed(90000);
  leadingRun.insert(leadingRun.end(), rest.begin(), rest.end());
  inputs.push_back(leadingRun);
  for (const Bytes& input : inputs) {
    Entry whole = entryOf(input);
    Entry cut = whole;
    cut.packed.resize(whole.packed.size() * 2 / 3);
    Entry flipped = whole;
    flipped.packed[whole.packed.size() / 3] ^= 0x04;
    for (const Entry* entry : {&whole, &cut, &flipped}) {
      SCOPED_TRACE(testing::Message()
                   << input.size() << " bytes, " << entry->packed.size() << " packed");
      expectEveryPathAsWalk(*entry, kDefaultBuffers, std::span(kPaths).first(1));
      expectEveryPathAsWalk(*entry, {1000, 130}, std::span(kPaths).first(1));
    }
  }
}

// Fibonacci-like frequencies of 24 values, so that code words run from 1
// to 23 bits: lanes meet code words longer than the table's first level
// (finished from its second level without leaving their loop) and longer
// than both levels (a step of their own), while they record their run
// starts and after, several lanes at once, in stretches long enough for
// every lane and in short ones; and, in an entry small enough for the
// table of one level, code words whose rest the lanes walk bit by bit.
// Whole, cut short and with a flipped bit.
TEST_F(DecoderDifferentialTest, CodeWordsLongerThanEitherLevel) {
  std::mt19937 random(17);
  std::vector<double> weights;
  for (double a = 1, b = 1; weights.size() < 24; std::swap(a, b), b += a)
    weights.insert(weights.begin(), a);
  std::discrete_distribution<int> fibonacci(weights.begin(), weights.end());
  for (const std::size_t size : {400000, 7000}) {
    Bytes input(size);
    for (auto& b : input)
      b = static_cast<std::uint8_t>(fibonacci(random));
    Entry whole = entryOf(input);
    Entry cut = whole;
    cut.packed.resize(whole.packed.size() / 2);
    Entry flipped = whole;
    flipped.packed[whole.packed.size() / 4] ^= 0x10;
    for (const Entry* entry : {&whole, &cut, &flipped}) {
      SCOPED_TRACE(testing::Message() << entry->packed.size() << " packed");
      for (const Buffers buffers : {kDefaultBuffers, Buffers{65536, 1000}, Buffers{700, 130}})
        expectEveryPathAsWalk(*entry, buffers, std::span(kPaths).first(1));
    }
  }
}

// Small entries whose data takes many more or many fewer bits a symbol
// than the tree's code word lengths suggest (the rarest values, or the two
// most common ones), so that the lanes' stretch, sized by those lengths,
// ends well before the data does or runs far past it; sizes on both sides
// of where lanes begin, whole and cut short.
TEST_F(DecoderDifferentialTest, SmallEntriesWhoseDataDoesNotFollowTheTree) {
  std::mt19937 random(13);
  for (int round = 0; round < 24; ++round) {
    Bytes shape(4096);
    std::geometric_distribution<int> geometric(0.1 + 0.1 * (round % 4));
    for (auto& b : shape)
      b = static_cast<std::uint8_t>(std::min(geometric(random), 255));
    for (int value = 0; value < 256; ++value)
      shape.push_back(static_cast<std::uint8_t>(value));
    HuffmanTree built;
    built.build(test::referenceCount(shape));
    Bytes input(700 + random() % 7000);
    for (auto& b : input)
      b = static_cast<std::uint8_t>(round % 2 == 0 ? 255 - random() % 32 : random() % 2);
    Entry entry{{},
                test::referencePack(input, built),
                static_cast<std::int32_t>(input.size()),
                test::referenceCf(input)};
    ASSERT_TRUE(entry.tree.parse(built.description().bytes()));
    if (round % 3 == 2) entry.packed.resize(entry.packed.size() / 2);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << input.size() << " bytes");
    expectEveryPathAsWalk(entry, kDefaultBuffers);
    expectEveryPathAsWalk(entry, {130, 1000}, std::span(kPaths).first(1));
  }
}

// Entries one after another in one file, as an archive holds them, decoded
// by one decoder that reads each description and its data through the same
// reads: in archive order (reads serving several entries), backwards (a
// move for every entry) and with sizes that run into the next entry or off
// the end of the file, each told its own packed length as the archive
// tells it. Each entry must decode as the walk decodes the bytes from its
// data to the end of the file.
TEST_F(DecoderDifferentialTest, EntriesSharingReads) {
  std::mt19937 random(31);
  struct Stored {
    Bytes description;
    HuffmanTree tree;
    std::int64_t dataOffset;
    std::int32_t fileSize;
    std::uint32_t storedCF;
    std::int64_t packedLength;
  };
  std::vector<Stored> stored;
  Bytes file = {'h', 'e', 'a', 'd'};
  for (int i = 0; i < 24; ++i) {
    Bytes input(1 + random() % (i % 3 == 0 ? 9000 : 1500));
    std::geometric_distribution<int> geometric(0.1 + 0.05 * (i % 6));
    for (auto& b : input)
      b = static_cast<std::uint8_t>(std::min(geometric(random), 255));
    HuffmanTree built;
    built.build(test::referenceCount(input));
    Stored entry{{}, {}, 0, static_cast<std::int32_t>(input.size()), test::referenceCf(input), 0};
    const auto description = built.description().bytes();
    entry.description.assign(description.begin(), description.end());
    ASSERT_TRUE(entry.tree.parse(entry.description));
    if (i % 5 == 1) entry.fileSize += 3000;  // into the next entry's bytes
    if (i % 7 == 2) entry.storedCF ^= 4;
    file.insert(file.end(), entry.description.begin(), entry.description.end());
    entry.dataOffset = static_cast<std::int64_t>(file.size());
    const Bytes packed = test::referencePack(input, built);
    entry.packedLength = static_cast<std::int64_t>(packed.size());
    file.insert(file.end(), packed.begin(), packed.end());
    stored.push_back(std::move(entry));
  }
  stored.back().fileSize += 100000;  // off the end of the file
  test::writeBytes("archive", file);
  std::vector<std::size_t> order(stored.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  for (const bool backwards : {false, true}) {
    for (const Buffers buffers : {kDefaultBuffers, Buffers{5, 7}, Buffers{300, 130}}) {
      SCOPED_TRACE(testing::Message() << "R " << buffers.read << (backwards ? " backwards" : ""));
      FileHandle archive = FileHandle::openReadOnly("archive");
      StreamDecoder decoder({.writeBufferWords = buffers.write,
                             .readBufferWords = buffers.read,
                             .batchLimitBytes = buffers.batch});
      decoder.attach(archive);
      for (const std::size_t i : order) {
        const Stored& entry = stored[backwards ? order.size() - 1 - i : i];
        Bytes description(entry.description.size());
        ASSERT_TRUE(decoder.input().copy(
            entry.dataOffset - static_cast<std::int64_t>(description.size()), description));
        EXPECT_EQ(description, entry.description);
        const std::span<const std::uint8_t> rest =
            std::span(file).subspan(static_cast<std::size_t>(entry.dataOffset));
        const test::ReferenceDecode walk = test::referenceWalk(
            entry.tree, rest, entry.fileSize, static_cast<std::size_t>(buffers.write) * 4);
        const DecodeCase c{rest, entry.fileSize, entry.storedCF, Mode::test};
        const test::Expected expected = test::expectedFrom(walk, c);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(decoder.setup(entry.tree, true,
                                  {.dataOffset = entry.dataOffset,
                                   .fileSize = entry.fileSize,
                                   .storedCF = entry.storedCF,
                                   .packedLength = entry.packedLength}));
        EXPECT_EQ(decoder.test(), expected.verdict);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected.printed);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
