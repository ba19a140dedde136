/*
 * Checks what a StreamDecoder makes of packed bits: the bytes it writes, the verdict it returns,
 * the text it prints and the exit status that follows. Input is packed by the reference codec or
 * the real packer, and the tree given to the decoder is parsed from a description rather than
 * taken from the builder. Many tests go through test::decodeFile; the others drive the decoder
 * themselves, in the order attach, setup, an optional limitInput, then extract, test or check.
 * Damaged, cut short and unreadable input is covered beside complete entries, and truncated output
 * is compared with a plain reference walk over the same bits.
 */
#include "codec/stream_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec_harness.h"
#include "common/console.h"
#include "support/bit_writer.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::DecodeCase;
using test::Mode;

// GoogleTest builds the fixture anew for each test, so dir_ lives exactly as long as one test.
class StreamDecoderTest : public testing::Test {
 protected:
  // A built tree, its parsed twin and packed input.
  struct Packed {
    HuffmanTree parsed;
    Bytes data;
    std::uint32_t cf;
  };
  // Keeps the parsed tree and drops the built one, so the tests decode with what an archive's
  // description can convey. The check on parse is an EXPECT because a fatal ASSERT needs a
  // function returning void, so a failed parse is recorded and the test goes on.
  Packed pack(const Bytes& input) {
    HuffmanTree built;
    built.build(test::referenceCount(input));
    Packed packed{{}, test::referencePack(input, built), test::referenceCf(input)};
    EXPECT_TRUE(packed.parsed.parse(built.description().bytes()));
    return packed;
  }

  test::TempDir dir_;
};

TEST_F(StreamDecoderTest, SingleSymbolEntryDecodesEveryBitToTheSymbol) {
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(Bytes{0x06, 0x01}));
  // The two bytes hold 16 bits, some 1 and most 0, and the file size is 16. One bit therefore has
  // to yield one byte, and both bit values must give 0x41.
  const Bytes packed{0x5A, 0x00};
  const Bytes expected(16, 0x41);
  const DecodeCase c{packed, 16, test::referenceCf(expected), Mode::extract};
  const test::DecodeRun run = test::decodeFile(tree, true, c);
  EXPECT_EQ(run.verdict, DecodeVerdict::ok);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.output, expected);
}

TEST_F(StreamDecoderTest, EmptyEntryWritesNothingAndTestsOk) {
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(Bytes{0x00, 0x00}));
  // With no bytes to produce, extract and test accept whatever CF is stored: the seed value, the
  // 0xFFFFFFFF marker and an unrelated number all give ok. check() is stricter and does compare
  // the seed, as CheckOfAnEmptyEntryComparesTheSeed shows.
  for (const std::uint32_t cf : {0x13C62DE1u, 0xFFFFFFFFu, 0x12345678u}) {
    const test::DecodeRun extracted = test::decodeFile(tree, true, {{}, 0, cf, Mode::extract});
    EXPECT_TRUE(extracted.setupOk);
    EXPECT_EQ(extracted.verdict, DecodeVerdict::ok);
    EXPECT_EQ(extracted.printed, "");
    EXPECT_TRUE(extracted.output.empty());
    const test::DecodeRun tested = test::decodeFile(tree, true, {{}, 0, cf, Mode::test});
    EXPECT_EQ(tested.verdict, DecodeVerdict::ok);
    EXPECT_EQ(tested.printed, "...Ok!");
    EXPECT_EQ(statusOf(tested.verdict), ExitStatus::success);
  }
}

TEST_F(StreamDecoderTest, VerdictsOfACompleteEntry) {
  const Bytes input = test::toBytes("she sells sea shells by the sea shore");
  const Packed p = pack(input);
  const auto size = static_cast<std::int32_t>(input.size());
  struct Case {
    std::uint32_t storedCF;
    Mode mode;
    DecodeVerdict verdict;
    const char* printed;
    bool fails;
  };
  // A stored CF of 0xFFFFFFFF means there is nothing to compare with: extract reports ok, while
  // test says notTested, which still counts as success in the exit status. Flipping the lowest bit
  // of the right CF is enough for a mismatch, and that one fails in both modes.
  const Case cases[] = {
      {p.cf, Mode::extract, DecodeVerdict::ok, "", false},
      {0xFFFFFFFF, Mode::extract, DecodeVerdict::ok, "", false},
      {p.cf ^ 1, Mode::extract, DecodeVerdict::cfMismatch, test::kExtractCfText, true},
      {p.cf, Mode::test, DecodeVerdict::ok, test::kOkText, false},
      {0xFFFFFFFF, Mode::test, DecodeVerdict::notTested, test::kTestNoCfText, false},
      {p.cf ^ 1, Mode::test, DecodeVerdict::cfMismatch, test::kTestCfText, true},
  };
  for (const Case& c : cases) {
    const test::DecodeRun run =
        test::decodeFile(p.parsed, true, {p.data, size, c.storedCF, c.mode});
    EXPECT_EQ(run.verdict, c.verdict);
    EXPECT_EQ(run.printed, c.printed);
    // A CF mismatch keeps the extracted bytes.
    if (c.mode == Mode::extract) {
      EXPECT_EQ(run.output, input);
    }
    EXPECT_EQ(statusOf(run.verdict), c.fails ? ExitStatus::failure : ExitStatus::success);
  }
}

// Only buffers that were full when a further byte arrived reach the file.
TEST_F(StreamDecoderTest, TruncatedDataKeepsOnlyFullBuffersWritten) {
  Bytes input;
  // i % 7 % 4 is at most 3 and i % 3 at most 2, so the index stays within 0 to 5 and the letters
  // run from a to f. For example, i = 5 gives 1 + 2 = 3, a 'd', and i = 17 gives 3 + 2 = 5, an
  // 'f'.
  for (int i = 0; i < 300; ++i)
    input.push_back(static_cast<std::uint8_t>("abcdefgh"[i % 7 % 4 + i % 3]));
  const Packed p = pack(input);
  const auto size = static_cast<std::int32_t>(input.size());
  // Starts at 0, so an entry with no data at all is covered too.
  for (std::size_t cut = 0; cut < p.data.size(); cut += 5) {
    const std::span<const std::uint8_t> truncated = std::span(p.data).first(cut);
    for (const std::int32_t writeBuffer : {1, 3}) {
      const test::DecodeRun run =
          test::decodeFile(p.parsed, true, {truncated, size, p.cf, Mode::extract, writeBuffer, 1});
      // Decodes the same cut with a 4096-word read buffer on the fastest path. How the input is
      // chunked and which path runs must not change what is left in the file.
      const test::DecodeRun batched =
          test::decodeFile(p.parsed, true,
                           {truncated, size, p.cf, Mode::extract, writeBuffer, 4096,
                            DecodePath::fastest, -1, kBatchLimitBytes});
      EXPECT_EQ(batched.output, run.output);
      EXPECT_EQ(run.verdict, DecodeVerdict::dataEnded);
      EXPECT_EQ(run.printed, test::kExtractEndedText);
      // Buffer sizes are in words of 4 bytes, so the file grows by 4 or 12 bytes at a time. With 3
      // words, data that ends after 24 decoded bytes leaves 12 in the file, since no 25th byte
      // came to push the second buffer out; 25 decoded bytes leave 24.
      EXPECT_EQ(run.output.size() % (static_cast<std::size_t>(writeBuffer) * 4), 0u);
      EXPECT_EQ(run.output,
                test::referenceWalk(p.parsed, truncated, size, writeBuffer * 4u).written);
      const test::DecodeRun tested =
          test::decodeFile(p.parsed, true, {truncated, size, p.cf, Mode::test, writeBuffer, 1});
      EXPECT_EQ(tested.verdict, DecodeVerdict::dataEnded);
      EXPECT_EQ(tested.printed, test::kTestEndedText);
      EXPECT_EQ(statusOf(tested.verdict), ExitStatus::failure);
    }
  }
}

// Full buffers are written several at a time: a stream that runs out
// after many of them still leaves exactly the buffers a further byte
// followed, whatever the buffer size.
TEST_F(StreamDecoderTest, TruncatedLongDataKeepsTheFullBuffersOfEveryBatch) {
  Bytes input(700000);
  std::uint32_t state = 1;
  for (std::uint8_t& byte : input) {
    // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits, which
    // keeps the input the same on every run. The letter is picked from the upper half of the state
    // because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>("etaoin shrdlu"[(state >> 16) % 13]);
  }
  const Packed p = pack(input);
  const auto size = static_cast<std::int32_t>(input.size());
  for (const std::size_t cut : {p.data.size() / 3, p.data.size() - 1}) {
    const std::span<const std::uint8_t> truncated = std::span(p.data).first(cut);
    // These are buffers of 12, 16384 and 262144 bytes against 700000 bytes of input, so the number
    // of full buffers goes from tens of thousands down to two at most. At the cut to a third,
    // roughly 233000 bytes decode, which is less than one of the largest buffers.
    for (const std::int32_t writeBuffer : {3, 4096, 65536}) {
      SCOPED_TRACE(testing::Message() << cut << " " << writeBuffer);
      const test::DecodeRun run =
          test::decodeFile(p.parsed, true,
                           {truncated, size, p.cf, Mode::extract, writeBuffer, 4096,
                            DecodePath::fastest, -1, kBatchLimitBytes});
      EXPECT_EQ(run.verdict, DecodeVerdict::dataEnded);
      EXPECT_EQ(run.output,
                test::referenceWalk(p.parsed, truncated, size, writeBuffer * 4u).written);
    }
  }
}

TEST_F(StreamDecoderTest, DataOfTheNextEntryAfterTheEndIsIgnored) {
  const Bytes input = test::toBytes("abcabcabcaaaaaaab");
  const Packed p = pack(input);
  Bytes followed = p.data;
  // The decode has to stop by the file size, not by the end of the archive: the added bytes are
  // more bits that the tree could go on decoding.
  followed.insert(followed.end(), {'<', 'n', 'e', 'x', 't', '>', 0xFF, 0xFF});
  const auto size = static_cast<std::int32_t>(input.size());
  const test::DecodeRun run =
      test::decodeFile(p.parsed, true, {followed, size, p.cf, Mode::extract});
  EXPECT_EQ(run.verdict, DecodeVerdict::ok);
  EXPECT_EQ(run.output, input);
}

TEST_F(StreamDecoderTest, AbsentTreeIsAKernelFault) {
  struct Case {
    Bytes description;
    std::int32_t fileSize;
    bool setupOk;
  };
  // setup refuses an entry when there is no tree, even for a file size of 0, and when an empty
  // tree is asked for bytes. An empty tree with nothing to produce is valid, and the two packed
  // bytes are then left alone.
  const Case cases[] = {
      {Bytes(64, 0xFF), 0, false},  // parse creates node 512: no tree
      {{0x00, 0x00}, 5, false},     // empty form, yet bytes to produce
      {{0x00, 0x00}, 0, true},
  };
  for (const Case& c : cases) {
    HuffmanTree tree;
    // The result is handed on to the decoder instead of being asserted, because the first case
    // needs a parse that fails.
    const bool parsed = tree.parse(c.description);
    const Bytes packed{0xFF, 0xFF};
    const test::DecodeRun run = test::decodeFile(tree, parsed, {packed, c.fileSize, 0, Mode::test});
    EXPECT_EQ(run.setupOk, c.setupOk);
    EXPECT_EQ(run.printed, c.setupOk ? "...Ok!" : test::kKernelFaultText);
  }
}

TEST_F(StreamDecoderTest, FailedOutputWriteStopsTheEntry) {
  const Bytes input(100, 'x');
  const Packed p = pack(input);
  test::writeBytes("entry", p.data);
  test::writeBytes("output", Bytes{});
  FileHandle archive = FileHandle::openReadOnly("entry");
  // Opened read-only on purpose: the handle is valid, but each write to it fails.
  FileHandle output = FileHandle::openReadOnly("output");
  // A write buffer of one word holds 4 bytes, so the 100 bytes of output cannot wait in a single
  // buffer until the end.
  StreamDecoder decoder({.writeBufferWords = 1, .readBufferWords = 4});
  decoder.attach(archive);
  // Capturing starts before setup, so anything setup printed would show up in the comparison too.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(decoder.setup(p.parsed, true, {.dataOffset = 0, .fileSize = 100, .storedCF = p.cf}));
  EXPECT_EQ(decoder.extract(output), DecodeVerdict::writeFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n|=> [Fatal error] Unable to write to file! => program terminated.");
}

TEST_F(StreamDecoderTest, ArchiveReadErrorEndsTheData) {
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(Bytes{0x06, 0x01}));
  // A directory can be opened for reading but not read, which gives a real read error without a
  // mock. The error text comes first, then the same ending text as for truncated data, because the
  // decoder treats the failed read as the end of the input.
  std::filesystem::create_directory("d");
  for (const Mode mode : {Mode::extract, Mode::test}) {
    FileHandle archive = FileHandle::openReadOnly("d");
    StreamDecoder decoder({.writeBufferWords = 4, .readBufferWords = 4});
    decoder.attach(archive);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(decoder.setup(tree, true, {.dataOffset = 0, .fileSize = 3, .storedCF = 0}));
    FileHandle output = FileHandle::create("output");
    const DecodeVerdict verdict = mode == Mode::extract ? decoder.extract(output) : decoder.test();
    EXPECT_EQ(verdict, DecodeVerdict::dataEnded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Unexpected file error!") +
                  (mode == Mode::extract ? test::kExtractEndedText : test::kTestEndedText));
  }
}

// One decoder serves entry after entry.
TEST_F(StreamDecoderTest, ReusedForSeveralEntries) {
  const Bytes first = test::toBytes("first entry, first entry");
  const Bytes second = test::toBytes("2nd");
  const Packed a = pack(first);
  const Packed b = pack(second);
  test::writeBytes("entry", a.data);
  test::writeBytes("entry2", b.data);
  FileHandle archiveA = FileHandle::openReadOnly("entry");
  FileHandle archiveB = FileHandle::openReadOnly("entry2");
  // The write buffer holds 8 bytes, so the first entry's 24 bytes fill it exactly three times
  // while the second entry's 3 bytes never fill it. Bytes, bits or CF state left over from one
  // entry would spoil the next.
  StreamDecoder decoder({.writeBufferWords = 2, .readBufferWords = 1});
  // The second round returns to archive handles that have already been read, so decoding must
  // begin at the entry's first byte again.
  for (int round = 0; round < 2; ++round) {
    decoder.attach(archiveA);
    ASSERT_TRUE(decoder.setup(
        a.parsed, true,
        {.dataOffset = 0, .fileSize = static_cast<std::int32_t>(first.size()), .storedCF = a.cf}));
    FileHandle outA = FileHandle::create("a");
    EXPECT_EQ(decoder.extract(outA), DecodeVerdict::ok);
    decoder.attach(archiveB);
    ASSERT_TRUE(decoder.setup(
        b.parsed, true,
        {.dataOffset = 0, .fileSize = static_cast<std::int32_t>(second.size()), .storedCF = b.cf}));
    FileHandle outB = FileHandle::create("b");
    EXPECT_EQ(decoder.extract(outB), DecodeVerdict::ok);
    outA.close();
    outB.close();
    EXPECT_EQ(test::readBytes("a"), first);
    EXPECT_EQ(test::readBytes("b"), second);
  }
}

// Proving an entry: the decode must end inside exactly its packed bytes,
// whichever path decodes it and however the chunks fall, with junk after.
TEST_F(StreamDecoderTest, CheckReportsThePackedBytesUsedAndStopsAtTheLimit) {
  Bytes varied;
  for (std::uint32_t i = 0; varied.size() < 300000; ++i)
    varied.push_back(static_cast<std::uint8_t>("etaoin shrdlu"[i * 7 % 13] + (i % 97 == 0)));
  const Bytes inputs[] = {test::toBytes("she sells sea shells"), Bytes(5000, 0x41), varied};
  for (const Bytes& input : inputs) {
    Packed p = pack(input);
    // The real packer's output, whose length is what headers store.
    HuffmanTree built;
    built.build(test::referenceCount(input));
    p.data = test::packFile(input, built, 4096, 4096).archive;
    const auto used = static_cast<std::int64_t>(p.data.size());
    Bytes stored = p.data;
    // The junk means the file itself does not end where the entry does, so dataEnded in the cases
    // below comes from the limit and not from the end of the file.
    stored.insert(stored.end(), 37, 0xFF);
    test::writeBytes("entry", stored);
    FileHandle archive = FileHandle::openReadOnly("entry");
    for (const DecodePath path :
         {DecodePath::fastest, DecodePath::tableOnly, DecodePath::bitWalk}) {
      for (const std::int32_t readBuffer : {4, 4096}) {
        SCOPED_TRACE(testing::Message() << input.size() << " bytes, read buffer " << readBuffer);
        StreamDecoder decoder({.writeBufferWords = 4096, .readBufferWords = readBuffer}, path);
        decoder.attach(archive);
        const auto size = static_cast<std::int32_t>(input.size());
        std::int64_t codeBits = 0;
        for (const std::uint8_t byte : input)
          codeBits += built.code(byte).length;
        // One byte short of the code bits (the packed length may hold a 0
        // byte more).
        const std::int64_t tooFew = (codeBits + 7) / 8 - 1;
        struct Case {
          std::uint32_t storedCF;
          std::int64_t limit;
          DecodeVerdict verdict;
        };
        // A limit of -1 means limitInput is not called. Running out of data outranks the CF, so an
        // entry without a stored CF still gives dataEnded when the limit is too small.
        const Case cases[] = {
            {p.cf, -1, DecodeVerdict::ok},
            {p.cf, used, DecodeVerdict::ok},
            {p.cf, tooFew, DecodeVerdict::dataEnded},
            {p.cf ^ 1, used, DecodeVerdict::cfMismatch},
            {0xFFFFFFFF, used, DecodeVerdict::notTested},
            {0xFFFFFFFF, tooFew, DecodeVerdict::dataEnded},
        };
        for (const Case& c : cases) {
          testing::internal::CaptureStdout();
          ASSERT_TRUE(decoder.setup(p.parsed, true,
                                    {.dataOffset = 0, .fileSize = size, .storedCF = c.storedCF}));
          // The limit is set after setup and before check, once for each case that has one; the
          // same decoder serves all the cases.
          if (c.limit >= 0) decoder.limitInput(c.limit);
          EXPECT_EQ(decoder.check(), c.verdict) << "limit " << c.limit;
          // check reports through its return value alone, unlike test and extract, which print
          // their verdicts.
          EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
          if (c.limit >= 0 && c.verdict != DecodeVerdict::dataEnded) {
            EXPECT_EQ(decoder.bitsUsed(), codeBits);
            // The length a header stores must follow from the bits used, including the extra 0
            // byte where the packer wrote one.
            EXPECT_EQ(BitPacker::storedLength(decoder.bitsUsed()), used);
          }
        }
      }
    }
  }
}

TEST_F(StreamDecoderTest, CheckOfAnEmptyEntryComparesTheSeed) {
  HuffmanTree tree;
  ASSERT_TRUE(tree.parse(Bytes{0x00, 0x00}));
  test::writeBytes("entry", Bytes{});
  FileHandle archive = FileHandle::openReadOnly("entry");
  StreamDecoder decoder({.writeBufferWords = 4096, .readBufferWords = 4096});
  decoder.attach(archive);
  const std::pair<std::uint32_t, DecodeVerdict> cases[] = {
      {0x13C62DE1u, DecodeVerdict::ok},
      {0xFFFFFFFFu, DecodeVerdict::notTested},
      {0x13C62DE0u, DecodeVerdict::cfMismatch}};
  for (const auto& [cf, verdict] : cases) {
    ASSERT_TRUE(decoder.setup(tree, true, {.dataOffset = 0, .fileSize = 0, .storedCF = cf}));
    // Zero bytes of input are enough here: no bits are needed, so the verdict depends on the
    // stored CF and is never dataEnded.
    decoder.limitInput(0);
    EXPECT_EQ(decoder.check(), verdict);
    EXPECT_EQ(decoder.bitsUsed(), 0);
  }
}

}  // namespace
}  // namespace tarnwick
