// tarnwick-salvage run as a user runs it, on archives made by the built
// archiver and then damaged in each of the ways a copy, a concatenation or
// a cut-off write damages them. Whatever it recovers must pass "-test" of
// the archiver and extract to the original bytes; what it prints and its
// exit status are compared exactly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/files.h"
#include "support/run_cli.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// Only the program is replaced here; the other options keep their defaults, so the salvage runs
// under the same conditions as a plain runCli() of the archiver.
CliResult runSalvage(const std::vector<std::string>& args) {
  return runCli(args, CliOptions{.program = TARNWICK_SALVAGE_BIN});
}

// A source file as it was before packing. The content is kept in memory as the reference that
// extracted bytes are compared with.
struct Stored {
  std::string name;
  Bytes content;
};

// The bytes depend on size and seed alone, so each run packs the same data. The state wraps modulo
// 2^32, and its upper half makes the choice: seed 1 gives 1103527590, pick is 16838, 16838 % 7 is
// 3, and the first byte is 'o'. Remainder 0 takes the arbitrary-byte branch, so the letters used
// are those at index 1 to 6.
Bytes mixed(std::size_t size, std::uint32_t seed) {
  Bytes bytes;
  for (std::uint32_t state = seed; bytes.size() < size;) {
    state = state * 1103515245u + 12345u;
    // Text-like: mostly a few letters, now and then any byte value.
    const std::uint32_t pick = state >> 16;
    bytes.push_back(static_cast<std::uint8_t>(pick % 7 == 0 ? pick >> 3 : "etaoin "[pick % 7]));
  }
  return bytes;
}

Bytes concatenated(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes& part : parts)
    whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

// Half-open: the byte at "to" is left out, so slices that share a bound join again without loss or
// overlap. The caller must keep from <= to <= bytes.size(), as no bound is checked.
Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Junk with false starts: "<" bytes, one with a ">" after it.
const Bytes kJunk = toBytes("<<garbage< \x01\x02\xff<x>0123456789abcdef<<<");

// Each test starts from a fresh three-entry archive, whose entry bounds are read from its own
// headers. Tests can then cut it at exact places and work out the expected offsets instead of
// hard-coding them.
class SalvageCli : public testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    files_ = {{"a.txt", mixed(3000, 1)}, {"b.bin", mixed(20000, 2)}, {"c", mixed(500, 3)}};
    std::vector<std::string> args{"-add", "whole.twk"};
    for (const Stored& file : files_) {
      writeBytes(file.name, file.content);
      args.push_back(file.name);
    }
    // A fatal failure here also keeps the test body from running, so no test goes on with an
    // archive that was not built.
    ASSERT_EQ(runCli(args).status, 0);
    whole_ = readBytes("whole.twk");
    // Entries' bounds: the header of each names its successor.
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // The fixed fields follow the name and two further header bytes. For "a.txt" at offset 0
      // they begin at 7, so the start of its data is read at 15 and the start of the next entry at
      // 19. Each round needs the start pushed by the one before.
      const std::size_t fields = starts_.back() + 2 + files_[i].name.size();
      dataStarts_.push_back(le32(fields + 8));
      starts_.push_back(le32(fields + 12));
    }
  }

  // Little-endian: the bytes 10 27 00 00 (hex) give 10000. Each byte is widened before its shift,
  // so a high byte of 0x80 or more cannot run into the sign bit of an int. All four bytes must lie
  // inside whole_.
  std::size_t le32(std::size_t at) const {
    return std::size_t{whole_[at]} | std::size_t{whole_[at + 1]} << 8 |
           std::size_t{whole_[at + 2]} << 16 | std::size_t{whole_[at + 3]} << 24;
  }
  Bytes entry(std::size_t i) const { return slice(whole_, starts_[i], starts_[i + 1]); }

  // The recovered archive holds exactly these entries of files_, in this
  // order: the archiver tests each and extracts each to its bytes.
  void expectRecovered(const std::vector<std::size_t>& kept) {
    // Repeated indices in kept give repeated lines, and the exact comparison also catches an entry
    // too many, which the extraction below would not notice.
    std::string testing;
    for (const std::size_t i : kept)
      testing += "\nTesting: [" + files_[i].name + "]...Ok!";
    const CliResult tested = runCli({"-test", "out.twk"});
    EXPECT_EQ(tested.output, testing);
    EXPECT_EQ(tested.status, 0);
    // Extraction gets its own directory because the source files of the same names lie in the
    // current one; comparing there could pass without anything having been extracted.
    fs::create_directory("x");
    writeSettings(0, 4096, 4096);
    fs::copy_file("Tarnwick.cfg", "x/Tarnwick.cfg", fs::copy_options::overwrite_existing);
    const CliResult extracted = runCli({"-extract", "../out.twk"}, CliOptions{}.in("x"));
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    // Where a name occurs twice, the file on disk can hold only one copy. Both come from the same
    // source, so either satisfies the check.
    for (const std::size_t i : kept)
      EXPECT_EQ(readBytes("x/" + files_[i].name), files_[i].content);
    // Otherwise a file extracted for one case could satisfy a later case whose archive fails to
    // deliver it.
    fs::remove_all("x");
  }

  // Messages begin with a newline and do not end with one, so expected output is built by joining
  // them in order.
  std::string recovered(std::size_t i) const { return "\nRecovered: [" + files_[i].name + "]"; }

  std::vector<Stored> files_;
  Bytes whole_;
  // Begins with 0 and gains one offset per entry, so it ends up one longer than files_: the last
  // value is the end of the archive, which lets entry() work for the last index too.
  std::vector<std::size_t> starts_{0};
  std::vector<std::size_t> dataStarts_;
  TempDir dir_;
};

// The offset counts in the damaged input, not in the recovered output.
std::string skipped(std::size_t bytes, std::size_t at) {
  return "\nSkipped: " + std::to_string(bytes) + " damaged bytes at offset " + std::to_string(at);
}

std::string summary(int entries, int notChecked, std::size_t skippedBytes) {
  return "\nEntries recovered: " + std::to_string(entries) +
         ", not checked: " + std::to_string(notChecked) +
         ", bytes skipped: " + std::to_string(skippedBytes);
}

TEST_F(SalvageCli, UndamagedArchiveIsCopiedAsItIs) {
  const CliResult result = runSalvage({"whole.twk", "out.twk"});
  EXPECT_EQ(result.output, recovered(0) + recovered(1) + recovered(2) + summary(3, 0, 0));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readBytes("out.twk"), whole_);
  EXPECT_EQ(result.errors, "");
}

TEST_F(SalvageCli, EveryKindOfDamageKeepsTheIntactEntries) {
  // A point within the packed data of b.bin. One case removes 999 bytes from here, so that data
  // must be longer than 1699 bytes for the cut to stay inside the entry.
  const std::size_t inB = dataStarts_[1] + 700;
  const Bytes flipped = [&] {
    Bytes bytes = whole_;
    // One flipped bit leaves every length and offset as it was, so the headers still agree and
    // only the content of the entry is wrong.
    bytes[inB] ^= 0x20;
    return bytes;
  }();
  // Header and packed data together: damage anywhere in the entry costs all of it, and junk inside
  // is added to the same skipped run. The cut across a header takes ten bytes from the end of
  // a.txt and ten from the start of b.bin, so both are lost and a single run covers 0 to
  // starts_[2] - 20.
  const std::size_t sizeOfB = starts_[2] - starts_[1];
  const std::string r0 = recovered(0), r1 = recovered(1), r2 = recovered(2);
  struct Case {
    const char* what;
    Bytes damaged;
    std::vector<std::size_t> kept;
    std::string lines;  // before the summary
    std::size_t skippedBytes;
  };
  // Junk or a cut shifts the entries behind it, so their stored offsets no longer match their
  // position; they must be recovered all the same.
  const Case cases[] = {
      {"junk between two entries",
       concatenated({entry(0), kJunk, entry(1), entry(2)}),
       {0, 1, 2},
       r0 + skipped(kJunk.size(), starts_[1]) + r1 + r2,
       kJunk.size()},
      {"junk before the first entry",
       concatenated({kJunk, whole_}),
       {0, 1, 2},
       skipped(kJunk.size(), 0) + r0 + r1 + r2,
       kJunk.size()},
      {"junk inside packed data",
       concatenated({slice(whole_, 0, inB), kJunk, slice(whole_, inB, whole_.size())}),
       {0, 2},
       r0 + skipped(sizeOfB + kJunk.size(), starts_[1]) + r2,
       sizeOfB + kJunk.size()},
      {"a stretch removed",
       concatenated({slice(whole_, 0, inB), slice(whole_, inB + 999, whole_.size())}),
       {0, 2},
       r0 + skipped(sizeOfB - 999, starts_[1]) + r2,
       sizeOfB - 999},
      {"a stretch removed across a header",
       concatenated(
           {slice(whole_, 0, starts_[1] - 10), slice(whole_, starts_[1] + 10, whole_.size())}),
       {2},
       skipped(starts_[2] - 20, 0) + r2,
       starts_[2] - 20},
      {"damaged packed data", flipped, {0, 2}, r0 + skipped(sizeOfB, starts_[1]) + r2, sizeOfB},
      {"a zero-filled tail",
       concatenated({whole_, Bytes(5000, 0)}),
       {0, 1, 2},
       r0 + r1 + r2 + skipped(5000, whole_.size()),
       5000},
      {"a truncated last entry",
       slice(whole_, 0, whole_.size() - 1),
       {0, 1},
       r0 + r1 + skipped(starts_[3] - starts_[2] - 1, starts_[2]),
       starts_[3] - starts_[2] - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes("damaged.twk", c.damaged);
    // An existing output is refused without --force, so the result of the previous case has to go
    // first. In the first round there is no such file, which remove() accepts.
    fs::remove("out.twk");
    const CliResult result = runSalvage({"damaged.twk", "out.twk"});
    // Status 1 reports that bytes were skipped, even where all three entries were recovered.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.lines + summary(static_cast<int>(c.kept.size()), 0, c.skippedBytes));
    expectRecovered(c.kept);
    EXPECT_EQ(readBytes("damaged.twk"), c.damaged);
  }
}

TEST_F(SalvageCli, ConcatenatedArchivesKeepEveryEntryAndDuplicateNames) {
  writeBytes("damaged.twk", concatenated({whole_, kJunk, whole_}));
  const CliResult result = runSalvage({"damaged.twk", "out.twk"});
  EXPECT_EQ(result.output, recovered(0) + recovered(1) + recovered(2) +
                               skipped(kJunk.size(), whole_.size()) + recovered(0) + recovered(1) +
                               recovered(2) + summary(6, 0, kJunk.size()));
  EXPECT_EQ(result.status, 1);
  // The second copy's offsets are moved to where it now stands.
  const Bytes out = readBytes("out.twk");
  // Fatal, because the slices below rely on this size. It also shows that the junk between the
  // copies was dropped.
  ASSERT_EQ(out.size(), 2 * whole_.size());
  EXPECT_EQ(slice(out, 0, whole_.size()), whole_);
  EXPECT_NE(slice(out, whole_.size(), out.size()), whole_);
  expectRecovered({0, 1, 2, 0, 1, 2});
}

TEST_F(SalvageCli, EntriesWithoutCfValueAreKeptAndSaidToBeUnchecked) {
  // Affects only archives made from here on; whole.twk was already built with the other setting.
  writeSettings(1, 4096, 4096);
  ASSERT_EQ(runCli({"-add", "unchecked.twk", "c"}).status, 0);
  writeBytes("damaged.twk", concatenated({kJunk, readBytes("unchecked.twk")}));
  const CliResult result = runSalvage({"--list", "damaged.twk"});
  EXPECT_EQ(result.output, skipped(kJunk.size(), 0) +
                               "\nIntact: [c] - not checked, CF was skipped while adding file"
                               "\nEntries intact: 1, not checked: 1, bytes to skip: " +
                               std::to_string(kJunk.size()));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists("out.twk"));
}

TEST_F(SalvageCli, OutputRules) {
  writeBytes("old.twk", toBytes("keep me"));
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
  };
  const std::string refusedExisting = fatal("OUTPUT exists, give --force to replace it!");
  const std::string refusedSame = fatal("OUTPUT is the damaged archive itself!");
  // Two other names for the same file, so comparing path strings would not reveal that the output
  // is the input.
  ASSERT_EQ(symlink("whole.twk", "link.twk"), 0);
  ASSERT_EQ(link("whole.twk", "hard.twk"), 0);
  // The same-file refusal holds with and without --force and comes before the "exists" one:
  // whole.twk exists as well, yet gives status 2, not 1. One case puts --force between the
  // operands.
  const Case cases[] = {
      {{"whole.twk", "old.twk"}, refusedExisting, 1},
      {{"whole.twk", "whole.twk"}, refusedSame, 2},
      {{"--force", "whole.twk", "link.twk"}, refusedSame, 2},
      {{"whole.twk", "--force", "hard.twk"}, refusedSame, 2},
      {{"missing.twk", "new.twk"}, fatal("Unable to open Archive file!\n"), 1},
      {{"--list", "whole.twk", "extra"},
       fatal("Extra operand") + "\nTry 'tarnwick-salvage --help' for more information.",
       2},
      {{"whole.twk"},
       fatal("Missing operand") + "\nTry 'tarnwick-salvage --help' for more information.",
       2},
      {{}, fatal("Missing operand") + "\nTry 'tarnwick-salvage --help' for more information.", 2},
      {{"-f", "whole.twk", "new.twk"},
       fatal("Unrecognized option '-f'") + "\nTry 'tarnwick-salvage --help' for more information.",
       2},
  };
  for (const Case& c : cases) {
    const CliResult result = runSalvage(c.args);
    EXPECT_EQ(result.output, c.output) << c.args.size();
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_EQ(readBytes("old.twk"), toBytes("keep me"));
  EXPECT_EQ(readBytes("whole.twk"), whole_);
  EXPECT_FALSE(fs::exists("new.twk"));
  // Nothing but the files made above: no temporary file was left behind.
  std::size_t entries = 0;
  // Has to be counted before the forced run and the copy to "-dash.twk", which adds a ninth entry.
  // The iterator leaves out "." and "..".
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("."))
    ++entries;
  EXPECT_EQ(entries, 8u);  // Tarnwick.cfg, three sources, whole, old, the two links

  const CliResult forced = runSalvage({"--force", "whole.twk", "old.twk"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(readBytes("old.twk"), whole_);
  // A file name that begins with "-" after "--".
  fs::copy_file("whole.twk", "-dash.twk");
  EXPECT_EQ(runSalvage({"--list", "--", "-dash.twk"}).status, 0);
}

TEST_F(SalvageCli, NothingRecoverableWritesNothingAndAnEmptyArchiveStaysEmpty) {
  writeBytes("junk.twk", kJunk);
  const CliResult junk = runSalvage({"junk.twk", "out.twk"});
  EXPECT_EQ(junk.output, skipped(kJunk.size(), 0) + summary(0, 0, kJunk.size()) +
                             "\nNo intact entry found: nothing written.");
  EXPECT_EQ(junk.status, 1);
  EXPECT_FALSE(fs::exists("out.twk"));

  // Unlike pure junk, an empty input has nothing damaged in it: the status is 0 and an empty
  // output is written.
  writeBytes("empty.twk", Bytes{});
  const CliResult empty = runSalvage({"empty.twk", "out.twk"});
  EXPECT_EQ(empty.output, summary(0, 0, 0));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(readBytes("out.twk"), Bytes{});
}

TEST_F(SalvageCli, HelpAndVersion) {
  const CliResult help = runSalvage({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind() with position 0 can match only at the very start, so this tests the prefix without
  // searching the rest.
  EXPECT_EQ(help.output.rfind("Usage: tarnwick-salvage [--force] DAMAGED OUTPUT\n", 0), 0u);
  // Options act in order, as in GNU programs: --help ends the reading.
  EXPECT_EQ(runSalvage({"whole.twk", "--help", "--bogus"}).output, help.output);
  EXPECT_EQ(runSalvage({"--bogus", "--help"}).status, 2);
  // Three operands are one too many, but --help is still reached and wins, so surplus operands are
  // not refused while the arguments are being read.
  EXPECT_EQ(runSalvage({"whole.twk", "x", "y", "--help"}).output, help.output);
  const CliResult version = runSalvage({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("tarnwick-salvage (Tarnwick) " TARNWICK_VERSION "\n", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::test
