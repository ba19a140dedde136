// End-to-end runs of the archive commands through the built binary, each in
// a fresh directory: exact standard output, exit status and file bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// Unlike the other messages this one has no leading line break. It comes first in a command's
// output, and the text after it brings its own break, so tests simply prepend it.
const std::string kDefaultsRestored = "|=> Checking configuration: defaults restored.";

// Each added file prints two lines, both led by a line break and with none at the end. The pieces
// can therefore be joined with messages before, between or after them; added(2) is four lines and
// added(0) is empty.
std::string added(int files) {
  std::string text;
  for (int i = 0; i < files; ++i)
    text += "\nReading Complete.\nPacking Complete.";
  return text;
}

class ArchiveCommands : public ::testing::Test {
 protected:
  // With a valid settings file in place, commands that load settings print no restore notice. The
  // first value, 0, means the CF value is computed; 1 would skip it.
  void SetUp() override { writeSettings(0, 4096, 4096); }

  // Constructed before SetUp runs, so the settings file and the relative names used by the tests
  // land in this directory and not where the test program was started.
  TempDir dir_;
};

// "abcc" has the frequencies 1, 1, 2 for a, b, c: c gets code 0, a gets the
// bits 1 0 and b the bits 1 1, so the data is 1 0 1 1 0 0 = 0x0D.
const Bytes kAbccArchive = {
    '<',  't',  '>',               // name
    4,    0,    0,    0,           // file size
    0xD0, 0x2F, 0xC6, 0x13,        // CF value of "abcc"
    24,   0,    0,    0,           // data offset = 18 + 1 + 5
    25,   0,    0,    0,           // next offset = data offset + 1
    0x8D, 0x2D, 0x2C, 0x31, 0x00,  // 33-bit tree description
    0x0D,                          // packed data
};

// Pins the format against bytes worked out by hand, then runs the listing, the check and the
// extraction over the same archive. Writing and reading code that were wrong in the same way would
// still fail here.
TEST_F(ArchiveCommands, SmallArchiveMatchesHandComputedBytes) {
  writeBytes("t", std::string("abcc"));
  const CliResult add = runCli({"-add", "a.twk", "t"});
  EXPECT_EQ(add.output, added(1));
  EXPECT_EQ(add.status, 0);
  EXPECT_EQ(add.errors, "");
  EXPECT_EQ(readBytes("a.twk"), kAbccArchive);

  const CliResult info = runCli({"-info", "a.twk"});
  // The CF value is stored low byte first, D0 2F C6 13, but printed as one number, 13c62fd0. The
  // ratio is 1 packed byte to 4 source bytes; the 5 bytes of tree description are not counted.
  EXPECT_EQ(info.output,
            "\n<---------------------File list:------------------------>"
            "\nt Size: 4 CF: [13c62fd0] Ratio: 25.00%");
  EXPECT_EQ(runCli({"-test", "a.twk"}).output, "\nTesting: [t]...Ok!");

  // Without this the source file would still be there, and reading it back would prove nothing
  // about extraction.
  fs::remove("t");
  const CliResult extract = runCli({"-extract", "a.twk"});
  EXPECT_EQ(extract.output, "\nUnpacking: [t]");
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(readText("t"), "abcc");
}

// Restored defaults apply to the running command only. The second command prints the notice again,
// so the first one cannot have left a usable settings file behind.
TEST_F(ArchiveCommands, MissingSettingsFileRestoresDefaultsAtEachCommand) {
  fs::remove("Tarnwick.cfg");
  writeBytes("t", std::string("abcc"));
  EXPECT_EQ(runCli({"-add", "a.twk", "t"}).output, kDefaultsRestored + added(1));
  EXPECT_EQ(runCli({"-test", "a.twk"}).output, kDefaultsRestored + "\nTesting: [t]...Ok!");
  // The listing needs no settings.
  EXPECT_EQ(runCli({"-info", "a.twk"}).output,
            "\n<---------------------File list:------------------------>"
            "\nt Size: 4 CF: [13c62fd0] Ratio: 25.00%");
  // The restored defaults must give the same bytes as the explicit 0, 4096, 4096 of SetUp,
  // computed CF value included.
  EXPECT_EQ(readBytes("a.twk"), kAbccArchive);
}

// Usage errors end with status 2, while a command that starts and then fails ends with 1.
TEST_F(ArchiveCommands, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
  };
  // "-add" reports missing files even when the archive name is missing as well. "-info" takes one
  // to three words after it, so four are refused just like none.
  const std::vector<Case> cases = {
      {{"-add", "a.twk"}, fatal("No files were specified to process"), 2},
      {{"-add"}, fatal("No files were specified to process"), 2},
      {{"-info"}, fatal("Invalid parameters"), 2},
      {{"-info", "a", "b", "c", "d"}, fatal("Invalid parameters"), 2},
      {{"-extract"}, fatal("Invalid parameters"), 2},
      {{"-test"}, fatal("Invalid parameters"), 2},
      {{"-kill"}, fatal("Invalid parameters"), 2},
  };
  for (const auto& c : cases) {
    const CliResult result = runCli(c.args);
    EXPECT_EQ(result.output, c.output) << c.args[0];
    EXPECT_EQ(result.status, c.status) << c.args[0];
  }
  // "-add" with an archive but no files must be refused before the archive is created.
  EXPECT_FALSE(fs::exists("a.twk"));
}

// Covers the names "-add" refuses and the way it carries on: a refused name costs the command its
// status 0, but the names after it are still added.
TEST_F(ArchiveCommands, AddRulesForNames) {
  writeBytes("x", std::string("xyz"));
  writeBytes("y", std::string(""));
  // The same name twice in one command stores two entries: the directory is
  // read before anything is added.
  EXPECT_EQ(runCli({"-add", "a.twk", "x", "x"}).output, added(2));
  const CliResult again = runCli({"-add", "a.twk", "x", "y"});
  // Written out because this message has no blank before "=>", which fatal() would put there. The
  // added(1) belongs to y, so an empty file is stored and announced like any other.
  EXPECT_EQ(again.output, "\n|=> [Fatal error] x already added=> program terminated." + added(1));
  EXPECT_EQ(again.status, 1);

  // Names the directory could not read back are refused before the source
  // is opened; the command goes on.
  const std::string longName(101, 'n');
  writeBytes(longName, std::string("long"));
  // In a header the name ends at ">", so this one would be read back as "p" with the fields
  // starting in the wrong place.
  writeBytes("p>q", std::string("angle"));
  // Exactly at the limit of 100 bytes and accepted, while longName is one byte over it.
  writeBytes(std::string(100, 'm'), std::string("ok"));
  const Bytes before = readBytes("a.twk");
  const CliResult refused = runCli({"-add", "a.twk", longName, "p>q", std::string(100, 'm')});
  const std::string refusal = "Name longer than 100 bytes or holding \">\" cannot be stored!";
  EXPECT_EQ(refused.output, fatalAbout(longName, refusal) + fatalAbout("p>q", refusal) + added(1));
  EXPECT_EQ(refused.status, 1);
  // The two refused names must leave no entry, not even a partial one, so just the four stored
  // entries may appear.
  EXPECT_EQ(runCli({"-test", "a.twk"}).output,
            "\nTesting: [x]...Ok!\nTesting: [x]...Ok!\nTesting: [y]...Ok!\nTesting: [" +
                std::string(100, 'm') + "]...Ok!");
  // The new entry takes 18 bytes of brackets and four-byte fields, 100 of name, 3 of tree
  // description and 1 of data. "ok" has two different letters, so each needs one bit and both fit
  // in one byte.
  EXPECT_EQ(readBytes("a.twk").size(), before.size() + 18 + 100 + 3 + 1);
}

// A source that cannot be opened stops the command, unlike a refused name. "three" exists but is
// never reached, and the entry written before the failure stays usable.
TEST_F(ArchiveCommands, UnreadableSourceEndsCommandKeepingEarlierFiles) {
  writeBytes("one", std::string("first file"));
  writeBytes("three", std::string("third file"));
  const CliResult result = runCli({"-add", "a.twk", "one", "missing", "three"});
  EXPECT_EQ(result.output, added(1) + fatal("Unable to read source file!\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(runCli({"-test", "a.twk"}).output, "\nTesting: [one]...Ok!");
}

// A directory is refused by name, like a name that cannot be stored, and
// the names after it are still added.
TEST_F(ArchiveCommands, DirectoryAmongSourcesIsRefusedAndTheRestAdded) {
  writeBytes("one", std::string("first file"));
  writeBytes("three", std::string("third file"));
  fs::create_directory("dir");
  // The directory stands between two good files, so the output shows that the refusal neither
  // undoes the first nor stops the second.
  const CliResult result = runCli({"-add", "a.twk", "one", "dir", "three"});
  EXPECT_EQ(result.output,
            added(1) + fatalAbout("dir", "Source is not a regular file!") + added(1));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(runCli({"-test", "a.twk"}).output, "\nTesting: [one]...Ok!\nTesting: [three]...Ok!");
}

// The archive is never stored into itself, under whatever name it is
// given, and the names after it are still added.
TEST_F(ArchiveCommands, TheArchiveItselfIsRefusedByNameAndTheRestAdded) {
  writeBytes("one", std::string("first file"));
  // The archive has to exist before links to it can be made, and it needs an entry so that the
  // later check has something to lose.
  ASSERT_EQ(runCli({"-add", "a.twk", "one"}).status, 0);
  // A hard link is the same file under an unrelated path. Comparing names, or even fully resolved
  // paths, would not recognise it; the identity of the file has to be compared.
  ASSERT_EQ(link("a.twk", "hard.twk"), 0);
  fs::create_symlink("a.twk", "soft.twk");
  const std::string names[] = {"a.twk", "./a.twk", "hard.twk", "soft.twk"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    // Every round needs a new name, because the archive keeps its entries from round to round and
    // would refuse a repeated one as already added.
    const std::string next = "file" + std::to_string(i);
    writeBytes(next, next + " holds this");
    const CliResult result = runCli({"-add", "a.twk", names[i], next});
    EXPECT_EQ(result.output,
              fatal(names[i] + ": Source is the archive itself, not added!") + added(1));
    EXPECT_EQ(result.status, 1);
  }
  // One entry from before the loop and one from each round: none of the four spellings has put the
  // archive into itself.
  EXPECT_EQ(runCli({"-test", "a.twk"}).output,
            "\nTesting: [one]...Ok!\nTesting: [file0]...Ok!\nTesting: [file1]...Ok!"
            "\nTesting: [file2]...Ok!\nTesting: [file3]...Ok!");
  // An archive the command creates is refused alike, and stays empty.
  const CliResult fresh = runCli({"-add", "new.twk", "new.twk"});
  EXPECT_EQ(fresh.output, fatal("new.twk: Source is the archive itself, not added!"));
  EXPECT_EQ(fs::file_size("new.twk"), 0u);
}

// A first settings value of 1 skips the CF computation. The field is still written, filled with FF
// bytes, and that value later tells "-test" that there is nothing to compare.
TEST_F(ArchiveCommands, SkippedCfIsStoredAsAllOnes) {
  writeSettings(1, 4096, 4096);
  writeBytes("s", std::string("some text"));
  writeBytes("e", std::string(""));
  EXPECT_EQ(runCli({"-add", "a.twk", "s", "e"}).output, added(2));
  const Bytes archive = readBytes("a.twk");
  // The CF field follows the 3 bytes of "<s>" and the 4 bytes of file size, so it occupies bytes 7
  // to 10.
  EXPECT_EQ(Bytes(archive.begin() + 7, archive.begin() + 11), Bytes(4, 0xFF));
  // A skipped CF value gives a notice but not a failure, hence status 0. The empty file reports
  // Ok! even though it was added under the same setting.
  const CliResult test = runCli({"-test", "a.twk"});
  EXPECT_EQ(test.output,
            "\nTesting: [s]\n|=> [Warring!] No sense in testing file:\n       CF was skipped while "
            "adding file!\nTesting: [e]...Ok!");
  EXPECT_EQ(test.status, 0);
  EXPECT_NE(runCli({"-info", "a.twk"}).output.find("s Size: 9 CF: [ffffffff]"), std::string::npos);
  fs::remove("s");
  // Extraction does not depend on the CF value: the entry unpacks without any warning.
  EXPECT_EQ(runCli({"-extract", "a.twk", "s"}).output, "\nUnpacking: [s]");
  EXPECT_EQ(readText("s"), "some text");
}

// Names on the command line are handled in the order given, not in archive order, and are matched
// by exact case. "A" is therefore unknown, and the command goes on to "a" but ends with status 1.
TEST_F(ArchiveCommands, ExtractAndTestByName) {
  writeBytes("a", std::string("alpha alpha"));
  writeBytes("b", std::string("beta"));
  ASSERT_EQ(runCli({"-add", "x.twk", "a", "b"}).status, 0);
  fs::remove("a");
  fs::remove("b");
  const CliResult result = runCli({"-extract", "x.twk", "b", "A", "a"});
  EXPECT_EQ(result.output,
            "\nUnpacking: [b]" + fatal("No such file in archive!") + "\nUnpacking: [a]");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readText("a"), "alpha alpha");
  EXPECT_EQ(readText("b"), "beta");
  EXPECT_EQ(runCli({"-test", "x.twk", "b"}).output, "\nTesting: [b]...Ok!");

  // The command line itself is well formed, so an archive that does not exist gives status 1 and
  // not the 2 of a usage error.
  const CliResult missing = runCli({"-extract", "none.twk"});
  EXPECT_EQ(missing.output, fatal("Unable to open Archive file!\n"));
  EXPECT_EQ(missing.status, 1);
}

// Overwriting without cutting would leave the end of the old file behind: 5 new bytes over the old
// text would read "shorth longer old content".
TEST_F(ArchiveCommands, ExtractionCutsAnExistingFileToLength) {
  writeBytes("f", std::string("short"));
  ASSERT_EQ(runCli({"-add", "a.twk", "f"}).status, 0);
  writeBytes("f", std::string("a much longer old content"));
  EXPECT_EQ(runCli({"-extract", "a.twk"}).status, 0);
  EXPECT_EQ(readText("f"), "short");
}

// The three files are chosen so that name, size and ratio each give a different order: a b c by
// name, a c b by size (19, 26 and 300 bytes) and b a c by ratio.
TEST_F(ArchiveCommands, ListingSortsByEachKeyInBothDirections) {
  writeBytes("b", std::string(300, 'b'));                      // best ratio
  writeBytes("a", std::string("the quick brown fox"));         // middle size
  writeBytes("c", std::string("0123456789abcdefghijklmnop"));  // worst ratio
  ASSERT_EQ(runCli({"-add", "s.twk", "b", "a", "c"}).status, 0);
  // Collects the first character after each line break, which is the whole name because the names
  // have one letter. The search starts at 1 to step over the break before the heading, whose "<"
  // would otherwise be collected.
  auto order = [](const std::vector<std::string>& args) {
    const std::string output = runCli(args).output;
    std::string names;
    for (std::size_t at = output.find("\n", 1); at != std::string::npos;
         at = output.find("\n", at + 1)) {
      names += output[at + 1];
    }
    return names;
  };
  EXPECT_EQ(order({"-info", "s.twk"}), "bac");
  EXPECT_EQ(order({"-info", "s.twk", "-byname"}), "abc");
  EXPECT_EQ(order({"-info", "s.twk", "-byname", "-mirror"}), "cba");
  // A word other than "-mirror" after the key is ignored, not refused.
  EXPECT_EQ(order({"-info", "s.twk", "-byname", "other"}), "abc");
  EXPECT_EQ(order({"-info", "s.twk", "-bysize"}), "acb");
  EXPECT_EQ(order({"-info", "s.twk", "-bysize", "-mirror"}), "bca");
  // This is also the order in the archive, so the line alone cannot tell sorting from no sorting.
  // The mirrored call below it can.
  EXPECT_EQ(order({"-info", "s.twk", "-byratio"}), "bac");
  EXPECT_EQ(order({"-info", "s.twk", "-byratio", "-mirror"}), "cab");
  // Alone as the third argument "-mirror" is an unknown key: no sorting.
  EXPECT_EQ(order({"-info", "s.twk", "-mirror"}), "bac");
  // Keys are matched by exact case; an unknown one leaves the archive order.
  EXPECT_EQ(order({"-info", "s.twk", "-BYNAME"}), "bac");
}

// Starts each removal test with an archive of three entries whose sources are still on disk, and
// offers a check that a command has left no other file behind.
class Removal : public ArchiveCommands {
 protected:
  void SetUp() override {
    // Has to run first: it writes the settings file for "-add", and expectOnlyArchiveLeft expects
    // to find that file.
    ArchiveCommands::SetUp();
    for (const std::string name : {"p", "q", "r"}) {
      // All three texts have 67 bytes but differ in their letters, so data copied under the wrong
      // header would fail its CF check.
      writeBytes(name, name + " holds " + std::string(50, name[0]) + " and more");
    }
    // A failed assertion in SetUp keeps the test body from running, so no test works on an
    // incomplete archive.
    ASSERT_EQ(runCli({"-add", "k.twk", "p", "q", "r"}).status, 0);
  }

  // Compares the complete directory, so a temporary file left by "-kill" shows up whatever it is
  // called. The names are sorted first because directory iteration has no defined order; the
  // capital T sorts before the small letters.
  static void expectOnlyArchiveLeft() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tarnwick.cfg", "k.twk", "p", "q", "r"}));
  }
};

TEST_F(Removal, RemovesFirstMiddleLastAndAll) {
  // The last field is what "-test" prints after the removal, and it is empty when no entry is
  // left.
  struct Case {
    std::vector<std::string> names;
    std::string output;
    std::string tested;
  };
  // The output follows the archive and not the arguments: r, p, q still prints p, q, r. Giving a
  // name twice has the same effect as giving it once.
  const std::vector<Case> cases = {
      {{"p"},
       "\nSkipping: p\nProcesing: q\nProcesing: r",
       "\nTesting: [q]...Ok!\nTesting: [r]...Ok!"},
      {{"q"},
       "\nProcesing: p\nSkipping: q\nProcesing: r",
       "\nTesting: [p]...Ok!\nTesting: [r]...Ok!"},
      {{"r", "r"},
       "\nProcesing: p\nProcesing: q\nSkipping: r",
       "\nTesting: [p]...Ok!\nTesting: [q]...Ok!"},
      {{"r", "p", "q"}, "\nSkipping: p\nSkipping: q\nSkipping: r", ""},
  };
  const Bytes original = readBytes("k.twk");
  for (const auto& c : cases) {
    // Puts the full archive back, as the case before has removed entries from it.
    writeBytes("k.twk", original);
    std::vector<std::string> args = {"-kill", "k.twk"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const CliResult result = runCli(args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(runCli({"-test", "k.twk"}).output, c.tested);
    expectOnlyArchiveLeft();
  }
  // Looks at the result of the last case, which removes everything, so that case has to stay last.
  // The archive remains as an empty file and is not deleted.
  EXPECT_EQ(fs::file_size("k.twk"), 0u);
}

// Offsets in a header count from the start of the archive, so removing an entry in front changes
// the bytes of those behind it. A plain copy of the tail would point past the real data.
TEST_F(Removal, RemovingTheFirstEntryShiftsTheOthersDown) {
  const Bytes original = readBytes("k.twk");
  ASSERT_EQ(runCli({"-kill", "k.twk", "p"}).status, 0);
  // Expected: the bytes of q and r moved down, with both offsets of each
  // header lowered by the size of p.
  const std::size_t removed = original.size() - fs::file_size("k.twk");
  Bytes expected(original.begin() + static_cast<long>(removed), original.end());
  std::size_t entry = 0;
  // Walks the entries by their own next offsets. The last one points to the end of the archive,
  // which ends the loop.
  while (entry < expected.size()) {
    const std::size_t fields = entry + 3;  // one-byte names
    std::size_t next = 0;
    // After the name come file size, CF value, data offset and next offset, four bytes each, so
    // the two offsets start 8 and 12 bytes into the fields. The next offset must come second
    // because its value is kept for the step to the following entry.
    for (const std::size_t at : {fields + 8, fields + 12}) {
      // The bytes are stored lowest first. The top one is widened to unsigned before its shift,
      // since 128 or more shifted by 24 does not fit a signed int.
      std::uint32_t value = expected[at] | expected[at + 1] << 8 | expected[at + 2] << 16 |
                            static_cast<std::uint32_t>(expected[at + 3]) << 24;
      value -= static_cast<std::uint32_t>(removed);
      for (int i = 0; i < 4; ++i)
        expected[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
      next = value;
    }
    // The offset has already been lowered, so it is a position in the shortened bytes and not in
    // the original archive.
    entry = next;
  }
  EXPECT_EQ(readBytes("k.twk"), expected);
}

// Each unknown name is reported, without line breaks, before any entry is processed. If no name
// matches, nothing is copied; if at least one does, the removal goes ahead but the status is still
// 1. Giving no names at all counts as a usage error.
TEST_F(Removal, UnknownNamesAndMissingList) {
  const Bytes original = readBytes("k.twk");
  const CliResult none = runCli({"-kill", "k.twk", "x", "y"});
  EXPECT_EQ(none.output,
            "Not found in archive folder! - aborting...Not found in archive folder! - aborting...");
  EXPECT_EQ(none.status, 1);
  const CliResult some = runCli({"-kill", "k.twk", "x", "q"});
  EXPECT_EQ(some.output,
            "Not found in archive folder! - aborting...\nProcesing: p\nSkipping: q\nProcesing: r");
  EXPECT_EQ(some.status, 1);
  const CliResult list = runCli({"-kill", "k.twk"});
  EXPECT_EQ(list.output, "\n|=> [Warning] File list not specified => Nothing to do - aborting");
  EXPECT_EQ(list.status, 2);
  expectOnlyArchiveLeft();
}

// One name removes every entry that bears it, not just the first, because a single "-add" can
// store the same name twice.
TEST_F(Removal, DuplicateNamesAreAllRemoved) {
  ASSERT_EQ(runCli({"-add", "d.twk", "p", "q", "p"}).status, 0);
  EXPECT_EQ(runCli({"-kill", "d.twk", "p"}).output, "\nSkipping: p\nProcesing: q\nSkipping: p");
  EXPECT_EQ(runCli({"-test", "d.twk"}).output, "\nTesting: [q]...Ok!");
}

// The kept entries go to a temporary file first, so a failed write must leave the archive as it
// was. The 40-byte limit is reached while q is being copied, so r is never announced.
TEST_F(Removal, FailedWriteLeavesTheArchiveByteIdentical) {
  const Bytes original = readBytes("k.twk");
  CliOptions limited;
  limited.fileSizeLimit = 40;
  const CliResult result = runCli({"-kill", "k.twk", "p"}, limited);
  EXPECT_EQ(result.output,
            "\nSkipping: p\nProcesing: q" + fatal("Unable to write temporary file!"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readBytes("k.twk"), original);
  // The half-written temporary file must be gone as well.
  expectOnlyArchiveLeft();
}

// The missing 3 bytes belong to r, which is to be kept. Its header is intact and it is announced,
// but its data ends early, so the command gives up and leaves the archive as it found it.
TEST_F(Removal, TruncatedKeptEntryIsAShortRead) {
  Bytes cut = readBytes("k.twk");
  cut.resize(cut.size() - 3);
  writeBytes("k.twk", cut);
  const CliResult result = runCli({"-kill", "k.twk", "p"});
  EXPECT_EQ(result.output,
            "\nSkipping: p\nProcesing: q\nProcesing: r" + fatal("Unable to read Archive file!"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readBytes("k.twk"), cut);
  expectOnlyArchiveLeft();
}

// A new entry is written at the end of the existing archive, so after a failure the archive has to
// be cut back to its old length or the next "-add" would find a damaged last entry.
TEST_F(ArchiveCommands, FailedWriteDuringAddCutsTheArchiveBack) {
  writeBytes("small", std::string("tiny"));
  // The 26 letters occur about equally often and need more than 4 bits each on average. 20000 of
  // them therefore pack to over 10000 bytes, well past the largest limit below.
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  writeBytes("big", big);
  ASSERT_EQ(runCli({"-add", "a.twk", "small"}).status, 0);
  const Bytes before = readBytes("a.twk");
  // The header for "big" takes 18 + 3 = 21 bytes. The limits thus fall inside the header, shortly
  // after it, and well into the packed data.
  for (const long limit :
       {static_cast<long>(before.size()) + 2, static_cast<long>(before.size()) + 30,
        static_cast<long>(before.size()) + 5000}) {
    CliOptions limited;
    limited.fileSizeLimit = limit;
    const CliResult result = runCli({"-add", "a.twk", "big", "small2"}, limited);
    // "small2" does not exist. No message about it is expected, so the failed write must end the
    // command.
    EXPECT_EQ(result.output, "\nReading Complete." + fatal("Write to Archive file failed!"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readBytes("a.twk"), before) << limit;
  }
}

// "-add" checks the last entry before it appends, since anything written behind an incomplete one
// could not be found by following the offsets.
TEST_F(ArchiveCommands, DamagedArchivesAreReportedAndNotAppendedTo) {
  writeBytes("t", std::string("abcc"));
  writeBytes("u", std::string("uu"));
  struct Case {
    const char* what;
    Bytes archive;
    std::string scanMessage;
  };
  // The file has 24 bytes, but its only entry says that the next one starts at 25.
  const Bytes truncated(kAbccArchive.begin(), kAbccArchive.end() - 1);
  // Bytes 15 to 18 are the next offset. Four "-" characters there read as 0x2D2D2D2D, far beyond
  // the end of the file.
  Bytes placeholder = kAbccArchive;
  for (int i = 15; i < 19; ++i)
    placeholder[i] = '-';
  Bytes badStart = kAbccArchive;
  badStart[0] = '[';
  // Only the bad first byte gives a message of its own while the headers are read. The other two
  // have a readable header and are caught by where the entry claims to end.
  const std::vector<Case> cases = {
      {"last entry cut short", truncated, ""},
      {"interrupted entry", placeholder, ""},
      {"first byte not <", badStart, fatal("Archive Header currupted!")},
  };
  for (const auto& c : cases) {
    writeBytes("a.twk", c.archive);
    const CliResult add = runCli({"-add", "a.twk", "u"});
    EXPECT_EQ(add.output, c.scanMessage + fatal("Archive is damaged, nothing added!")) << c.what;
    EXPECT_EQ(add.status, 1) << c.what;
    EXPECT_EQ(readBytes("a.twk"), c.archive) << c.what;
  }
  writeBytes("a.twk", truncated);
  const CliResult test = runCli({"-test", "a.twk"});
  EXPECT_EQ(test.output,
            "\nTesting: [t]\n|=> [Error!] Unexpected decoding fault:\n       File probably damaged "
            "or unexpected end of archive!");
  EXPECT_EQ(test.status, 1);
  // Removing the damaged entry is how such an archive is repaired.
  writeBytes("a.twk", placeholder);
  // Once the only entry is removed the archive is empty, and "-add" accepts it again.
  EXPECT_EQ(runCli({"-kill", "a.twk", "t"}).output, "\nSkipping: t");
  EXPECT_EQ(runCli({"-add", "a.twk", "u"}).output, added(1));
}

// The repair the help file gives for an archive that ends inside an
// unfinished header: -kill with a name no entry can have cuts the tail off,
// keeps every complete entry and then reports the name.
TEST_F(ArchiveCommands, UnfinishedHeaderIsCutByANameNoEntryCanHave) {
  writeBytes("one", std::string("first file"));
  writeBytes("two", std::string("second file"));
  ASSERT_EQ(runCli({"-add", "a.twk", "one", "two"}).status, 0);
  const Bytes complete = readBytes("a.twk");
  // The tails stop after the opening bracket, inside the name, and after the complete name but
  // before its fields.
  for (const std::string tail : {"<", "<thr", "<three>"}) {
    SCOPED_TRACE(tail);
    Bytes unfinished = complete;
    unfinished.insert(unfinished.end(), tail.begin(), tail.end());
    writeBytes("a.twk", unfinished);
    // The broken tail hides the complete entries too: the listing prints its heading and nothing
    // below it.
    EXPECT_EQ(runCli({"-info", "a.twk"}).output,
              fatal("Archive Header currupted!") +
                  "\n<---------------------File list:------------------------>");
    // ">" ends a name in the header and "-add" refuses names that hold it, so it cannot match an
    // entry and remove it by accident.
    const CliResult repair = runCli({"-kill", "a.twk", ">"});
    EXPECT_EQ(repair.output, fatal("Archive Header currupted!") +
                                 fatal("Unfinished entry at the end of the archive cut off!") +
                                 "Not found in archive folder! - aborting...");
    // The name is still reported as not found, so the status is 1 although the archive has been
    // repaired.
    EXPECT_EQ(repair.status, 1);
    EXPECT_EQ(readBytes("a.twk"), complete);
    EXPECT_EQ(runCli({"-test", "a.twk"}).output, "\nTesting: [one]...Ok!\nTesting: [two]...Ok!");
  }
}

TEST_F(ArchiveCommands, CorruptedDataFailsTheCfCheck) {
  writeBytes("t", std::string("abcc"));
  Bytes flipped = kAbccArchive;
  // Bits are taken from the lowest up, so 0x0B gives 11, 0, 10, 0, which decodes to b, c, a, c.
  // That is again 4 bytes from 6 bits, so the length is right and only the CF value shows the
  // damage.
  flipped[24] = 0x0B;  // 1 1 0 1 0 0: b, c, a... instead of a, b, c, c
  writeBytes("a.twk", flipped);
  const CliResult test = runCli({"-test", "a.twk"});
  EXPECT_EQ(test.output,
            "\nTesting: [t]\n|=> [Warning!] CF check failed!\n       Errors were detected while "
            "testing.");
  EXPECT_EQ(test.status, 1);
  const CliResult extract = runCli({"-extract", "a.twk"});
  EXPECT_EQ(extract.output,
            "\nUnpacking: [t]\n|=> [Warning!] CF check failed!\n       Errors were detected while "
            "extracting!");
  EXPECT_EQ(extract.status, 1);
  // A failed CF check is reported but does not remove the unpacked file.
  EXPECT_EQ(readBytes("t").size(), 4u);
}

// Looking an entry up by name would find the first "t" twice and report two good results. Each
// entry has to be checked from its own header.
TEST_F(ArchiveCommands, LaterEntryWithADuplicatedNameIsStillChecked) {
  writeBytes("t", std::string("abcc"));
  ASSERT_EQ(runCli({"-add", "a.twk", "t", "t"}).status, 0);
  Bytes archive = readBytes("a.twk");
  // The archive ends with the packed byte of the second entry, so its last byte is the right one
  // to change.
  archive.back() = 0x0B;  // damage the second entry only
  writeBytes("a.twk", archive);
  const CliResult test = runCli({"-test", "a.twk"});
  EXPECT_EQ(test.output,
            "\nTesting: [t]...Ok!\nTesting: [t]\n|=> [Warning!] CF check failed!\n       Errors "
            "were detected while testing.");
  EXPECT_EQ(test.status, 1);
}

// Stored names are taken from the archive, so they may be hostile.
TEST_F(ArchiveCommands, ExtractionStaysInsideTheCurrentDirectory) {
  fs::create_directory("work");
  fs::create_directory("work/sub");
  // Puts another name into the hand-made archive and keeps everything from its ">" on. A longer
  // name moves the data, so the low byte of both offsets grows by the extra length: "../x" adds 3
  // and turns 24 and 25 into 27 and 28. This holds while the sums fit in one byte.
  const auto archiveNamed = [](const std::string& name) {
    Bytes archive = {'<'};
    archive.insert(archive.end(), name.begin(), name.end());
    const Bytes rest(kAbccArchive.begin() + 2, kAbccArchive.end());
    archive.insert(archive.end(), rest.begin(), rest.end());
    const auto shift = static_cast<int>(name.size()) - 1;
    for (const int at : {static_cast<int>(name.size()) + 10, static_cast<int>(name.size()) + 14}) {
      archive[static_cast<std::size_t>(at)] =
          static_cast<std::uint8_t>(archive[static_cast<std::size_t>(at)] + shift);
    }
    return archive;
  };
  struct Case {
    std::string name;
    std::string messages;
    std::string writtenTo;  // relative to work/, empty when nothing is written
  };
  // Leading slashes are dropped, so "//abs" is written as "abs". Two dots count only as a whole
  // path component, which makes "..x" an ordinary file name. Missing directories are not created,
  // so "nodir/x" fails at the write.
  const std::vector<Case> cases = {
      {"../x", fatalAbout("../x", "Stored path leads outside the current directory!"), ""},
      {"sub/../../x", fatalAbout("sub/../../x", "Stored path leads outside the current directory!"),
       ""},
      {"..", fatalAbout("..", "Stored path leads outside the current directory!"), ""},
      {"/", fatal("Unable to write to file!"), ""},
      {"//abs", "", "abs"},
      {"sub/..x", "", "sub/..x"},
      {"nodir/x", fatal("Unable to write to file!"), ""},
  };
  for (const auto& c : cases) {
    writeBytes("work/a.twk", archiveNamed(c.name));
    // Running one level down gives ".." a place inside the temporary directory, where a file
    // written outside "work" can be seen.
    fs::current_path("work");
    // Must follow the change of directory, because the command looks for its settings where it
    // runs and would otherwise print the restore notice.
    writeSettings(0, 4096, 4096);
    const CliResult result = runCli({"-extract", "a.twk"});
    fs::current_path("..");
    EXPECT_EQ(result.output, "\nUnpacking: [" + c.name + "]" + c.messages) << c.name;
    if (!c.writtenTo.empty()) {
      EXPECT_EQ(readText("work/" + c.writtenTo), "abcc") << c.name;
      fs::remove("work/" + c.writtenTo);
    }
    // "../x" and "sub/../../x" would both end up here if they were followed.
    EXPECT_FALSE(fs::exists("x")) << c.name;
  }
}

// Writing through the link would put "abcc" into "victim". The link itself has to go and a regular
// file has to take its place.
TEST_F(ArchiveCommands, ExtractionReplacesASymbolicLinkInsteadOfFollowingIt) {
  writeBytes("t", std::string("abcc"));
  ASSERT_EQ(runCli({"-add", "a.twk", "t"}).status, 0);
  writeBytes("victim", std::string("precious"));
  fs::remove("t");
  fs::create_symlink("victim", "t");
  EXPECT_EQ(runCli({"-extract", "a.twk"}).status, 0);
  EXPECT_FALSE(fs::is_symlink("t"));
  EXPECT_EQ(readText("t"), "abcc");
  EXPECT_EQ(readText("victim"), "precious");
}

// The contradiction between the description and the size has to be noticed before the output file
// is opened, so that a damaged entry leaves no empty file behind.
TEST_F(ArchiveCommands, EntryWithAbsentTreeCreatesNoFile) {
  // An empty-form description (00 00) with a non-zero file size.
  const Bytes archive = {'<', 'z', '>', 4, 0, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0};
  writeBytes("a.twk", archive);
  const CliResult result = runCli({"-extract", "a.twk"});
  // This message is written out because it has no line break in front and spells "Fatal Error"
  // with a capital E.
  EXPECT_EQ(result.output,
            "\nUnpacking: [z]|=> [Fatal Error] Kernel fault: File fatally currupted!");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(fs::exists("z"));
}

// Every real file through add, list, test and extract, with default buffers
// and with the smallest ones.
TEST_F(ArchiveCommands, CorpusRoundTrip) {
  const auto files = corpusFiles();
  TARNWICK_REQUIRE_CORPUS(files);
  // 4 is the smallest size a settings file may hold, so data crosses buffer boundaries as often as
  // possible.
  for (const int buffer : {4096, 4}) {
    writeSettings(0, buffer, buffer);
    std::vector<std::string> args = {"-add", "corpus.twk"};
    std::string expectedTest;
    for (const auto& file : files) {
      // The files are copied here so that they are stored under their bare names. Two corpus files
      // with the same name would overwrite each other.
      fs::copy_file(file, file.filename(), fs::copy_options::overwrite_existing);
      args.push_back(file.filename());
      expectedTest += "\nTesting: [" + file.filename().string() + "]...Ok!";
    }
    // The second round would otherwise find all names already added. In the first round there is
    // nothing to remove, which is not an error.
    fs::remove("corpus.twk");
    const CliResult add = runCli(args);
    EXPECT_EQ(add.output, added(static_cast<int>(files.size())));
    EXPECT_EQ(runCli({"-test", "corpus.twk"}).output, expectedTest);
    // With the copies gone, the files compared below can only come from the extraction.
    for (const auto& file : files)
      fs::remove(file.filename());
    EXPECT_EQ(runCli({"-extract", "corpus.twk"}).status, 0);
    for (const auto& file : files) {
      EXPECT_EQ(readBytes(file.filename()), readBytes(file)) << file << " buffer " << buffer;
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
