// The command front end through the built binary: the banner, dispatch of
// the command words, "-help" and where it finds its text, "-config" and
// "-default" with the exact bytes they leave in Tarnwick.cfg, and the exit
// status of each. Expected output is spelled out here byte for byte, never
// taken from the program's own message table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/run_cli.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSuccess = 0;
// For a well-formed command that could not do its work, such as one that finds no help text or
// cannot write the settings.
constexpr int kFailure = 1;
// For a command line that is refused. Unknown command words give this status without printing
// anything; malformed arguments also print a message.
constexpr int kUsageError = 2;

// A relative name, so it refers to the temporary directory that is current while a test runs.
constexpr char kSettingsFile[] = "Tarnwick.cfg";
constexpr char kHelpFile[] = "ReadMe.txt";

constexpr char kBanner[] =
    "\n\n\n\n         Release Notes:"
    "\n  Tarnwick v. 1.1 [Brelvox]"
    "\n   Created by the Tarnwick developers"
    "\n   Tarnwick Project, 2026"
    "\n\nAre you looking for help? Try this:"
    "\n      Tarnwick.exe -help\n\n";
constexpr char kInvalidParameters[] =
    "\n|=> [Fatal error] Invalid parameters => program terminated.";
// The message speaks of 4096x4 bytes, while the number stored in the settings file is 4096.
constexpr char kReadBufferWarning[] =
    "\n|=> [Warning] Invalid buffer size => Default size was accepted:\n ReadBuffer - 4096x4 bytes";
constexpr char kWriteBufferWarning[] =
    "\n|=> [Warning] Invalid buffer size => Default size was accepted:\n WriteBuffer - 4096x4 "
    "bytes";
constexpr char kConfigWriteFailed[] =
    "\n|=> [Fatal error] Unable to write configuration => program terminated.";
// Has no leading line break, because it is printed before the command's own text, which begins
// with one.
constexpr char kDefaultsRestored[] = "|=> Checking configuration: defaults restored.";
constexpr char kHelpMissing[] =
    "\n|=> [Fatal error] Can`t locate Help file! (ReadMe.txt) => program terminated.";

// "-default" writes 0, 4096, 4096 as three little-endian words.
const std::string kDefaultSettingsBytes("\x00\x00\x00\x00\x00\x10\x00\x00\x00\x10\x00\x00", 12);

// Running without arguments is not a usage error: the banner goes to standard output and the
// status is 0.
TEST(BannerTest, NoArgumentsPrintsOnlyTheBanner) {
  const TempDir dir;
  const CliResult result = runCli({});
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(result.status, kSuccess);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the banner creates no files";
}

// The arguments are the whole command line after the program name.
struct WordCase {
  std::vector<std::string> args;
  std::string output;
  int status;
};

// Googletest finds this overload through the namespace of the type and uses it to show the
// parameter. The quotes make the empty word and the trailing blank in "-help " visible.
void PrintTo(const WordCase& c, std::ostream* out) {
  for (const std::string& arg : c.args)
    *out << '"' << arg << "\" ";
}

class CommandWordTest : public testing::TestWithParam<WordCase> {};

// A help file and settings are present, so that a word which wrongly ran
// "-help", "-config" or "-default" would show.
TEST_P(CommandWordTest, OnlyExactWordsRunACommand) {
  const WordCase& c = GetParam();
  const TempDir dir;
  writeBytes(kHelpFile, "help text\n");
  // These values differ from the defaults and from the sizes in the "-configure" case, so either
  // command running by mistake would change the file.
  const std::string settings = settingsBytes(1, 64, 64);
  writeBytes(kSettingsFile, settings);

  const CliResult result = runCli(c.args);

  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readText(kSettingsFile), settings);
}

// "-configure" comes with three valid words, so matching only the start of the word would save new
// settings. The last case shows that only the first argument selects the command.
INSTANTIATE_TEST_SUITE_P(
    UnknownWords, CommandWordTest,
    testing::Values(WordCase{{"-HELP"}, "", kUsageError}, WordCase{{"help"}, "", kUsageError},
                    WordCase{{"--help"}, "", kUsageError}, WordCase{{"-help "}, "", kUsageError},
                    WordCase{{"-Default"}, "", kUsageError},
                    WordCase{{"-configure", "skipCF=N", "R=8", "W=8"}, "", kUsageError},
                    WordCase{{"-"}, "", kUsageError}, WordCase{{""}, "", kUsageError},
                    WordCase{{"ReadMe.txt", "-help"}, "", kUsageError}));

// These commands are known but lack their archive, so they print a message, where an unknown word
// stays silent.
INSTANTIATE_TEST_SUITE_P(ArchivePathMissing, CommandWordTest,
                         testing::Values(WordCase{{"-kill"}, kInvalidParameters, kUsageError},
                                         WordCase{{"-extract"}, kInvalidParameters, kUsageError},
                                         WordCase{{"-test"}, kInvalidParameters, kUsageError}));

// Words after "-help" are ignored, and a command word among them is not run: the settings file
// must stay the same.
INSTANTIATE_TEST_SUITE_P(HelpIgnoresArguments, CommandWordTest,
                         testing::Values(WordCase{{"-help", "-config"}, "help text\n", kSuccess}));

struct HelpTextCase {
  const char* name;
  std::string text;
};

void PrintTo(const HelpTextCase& c, std::ostream* out) {
  *out << c.name;
}

class HelpTextTest : public testing::TestWithParam<HelpTextCase> {};

// The help file is copied unchanged, whatever its lines look like.
TEST_P(HelpTextTest, PrintsTheFileUnchanged) {
  const TempDir dir;
  writeBytes(kHelpFile, GetParam().text);
  const CliResult result = runCli({"-help"});
  EXPECT_EQ(result.output, GetParam().text);
  EXPECT_EQ(result.status, kSuccess);
}

// Line lengths of 78, 79 and 80 surround the size at which a line is read in pieces, and the long
// lines need several pieces. The percent signs would be changed if the text were ever used as a
// format string.
INSTANTIATE_TEST_SUITE_P(
    Texts, HelpTextTest,
    testing::Values(
        HelpTextCase{"Empty", ""},
        HelpTextCase{"LastLineWithBreakPrintedOnce", "first\nlast line ends with a break\n"},
        HelpTextCase{"LastLineWithoutBreak", "first\nlast line without a break"},
        HelpTextCase{"OnlyBreaks", "\n\n\n"},
        HelpTextCase{"LinesAroundThePieceSize", std::string(78, 'a') + "\n" + std::string(79, 'b') +
                                                    "\n" + std::string(80, 'c') + "\n"},
        HelpTextCase{"LongLines", std::string(1000, 'd') + "\n" + std::string(159, 'e')},
        HelpTextCase{"PercentSigns", "100% of %s, %d, %n and %% stay as typed\n"},
        HelpTextCase{"TabsAndCarriageReturns", "tabs\tand\r\ncarriage returns\r\n"}),
    [](const testing::TestParamInfo<HelpTextCase>& param) {
      // Googletest accepts only letters, digits and underscores in a parameter name, so the names
      // are single words.
      return std::string(param.param.name);
    });

// A copy of the binary in an install tree under a temporary prefix, run from
// an unrelated directory: "-help" outside the build tree.
class HelpLookupTest : public testing::Test {
 protected:
  // The body can use the member paths because members are initialised before it runs. The
  // directory must exist before the binary is copied, and the owner's permissions are added so
  // that the copy can be run.
  HelpLookupTest() {
    fs::create_directories(installedBinary_.parent_path());
    fs::copy_file(tarnwickBinary(), installedBinary_);
    fs::permissions(installedBinary_, fs::perms::owner_all, fs::perm_options::add);
  }

  void installHelp(std::string_view text) const {
    // The configured directory has to be relative: joining a path with an absolute one drops the
    // left side, and the file would land outside the temporary prefix.
    const fs::path help = prefix_.path() / TARNWICK_INSTALL_HELPDIR / kHelpFile;
    fs::create_directories(help.parent_path());
    writeBytes(help, text);
  }

  // Points TARNWICK_BIN at the copy for a single run and then sets it to the built binary, so
  // later tests in the same process do not try to run a copy that has been deleted.
  CliResult runInstalled(const std::vector<std::string>& args) const {
    const std::string built = tarnwickBinary();
    setenv("TARNWICK_BIN", installedBinary_.c_str(), 1);
    CliResult result = runCli(args);
    setenv("TARNWICK_BIN", built.c_str(), 1);
    return result;
  }

  // Declared in this order: the work directory is the current one.
  const TempDir prefix_;
  const TempDir work_;
  // Built from prefix_, so it must stay declared after it; members are initialised in the order of
  // declaration.
  const fs::path installedBinary_ = prefix_.path() / TARNWICK_INSTALL_BINDIR / "tarnwick";
};

// The current directory has no help file here, so the text can only come from the installed one.
TEST_F(HelpLookupTest, FallsBackToTheInstalledCopy) {
  installHelp("installed help, 100% %s\n");
  const CliResult result = runInstalled({"-help"});
  EXPECT_EQ(result.output, "installed help, 100% %s\n");
  EXPECT_EQ(result.status, kSuccess);
}

// Both files exist with different texts, so the output tells which one was read.
TEST_F(HelpLookupTest, CurrentDirectoryComesFirst) {
  installHelp("installed help\n");
  writeBytes(kHelpFile, "local help\n");
  const CliResult result = runInstalled({"-help"});
  EXPECT_EQ(result.output, "local help\n");
  EXPECT_EQ(result.status, kSuccess);
}

// The command line is correct, so a missing text gives status 1 and not 2.
TEST_F(HelpLookupTest, NeitherCopyGivesTheFatalMessage) {
  const CliResult result = runInstalled({"-help"});
  EXPECT_EQ(result.output, kHelpMissing);
  EXPECT_EQ(result.status, kFailure);
}

struct ConfigCase {
  const char* name;
  std::vector<std::string> args;  // after "-config"
  std::string output;
  int status;
  std::optional<std::string> saved;  // Tarnwick.cfg afterwards; nothing: left as it was
};

void PrintTo(const ConfigCase& c, std::ostream* out) {
  *out << c.name;
}

class ConfigTest : public testing::TestWithParam<ConfigCase> {};

// Each run starts from an older, longer settings file: a save must replace
// it with exactly 12 bytes, a refusal must leave it alone.
TEST_P(ConfigTest, SavesOrRefuses) {
  const ConfigCase& c = GetParam();
  const TempDir dir;
  // 12 bytes of settings and 10 of tail. A save that overwrote the file without cutting it would
  // leave the tail in place and fail the comparison.
  const std::string previous = settingsBytes(1, 16, 16) + "older tail";
  writeBytes(kSettingsFile, previous);

  std::vector<std::string> args{"-config"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CliResult result = runCli(args);

  EXPECT_EQ(result.output, c.output);
  EXPECT_EQ(result.status, c.status);
  // An empty optional stands for a refused command, and then the previous 22 bytes have to be
  // there unchanged.
  EXPECT_EQ(readText(kSettingsFile), c.saved.value_or(previous));
}

// Blanks and a sign are skipped, then digits are read up to the first other character: " +12x"
// gives 12 and a tab followed by "7 8" gives 7. Words are checked from left to right, so a bad
// read size can print its warning before a malformed write word ends the command with nothing
// saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTest,
    testing::Values(
        // Stored as given, including sizes the next load will reject.
        ConfigCase{"LimitsOfTheValidRange",
                   {"skipCF=N", "R=4", "W=65536"},
                   "",
                   kSuccess,
                   settingsBytes(0, 4, 65536)},
        ConfigCase{"TooSmallStoredUnchanged",
                   {"skipCF=N", "R=3", "W=100"},
                   "",
                   kSuccess,
                   settingsBytes(0, 3, 100)},
        ConfigCase{"SixDigitsStoredUnchanged",
                   {"skipCF=Y", "R=999999", "W=1"},
                   "",
                   kSuccess,
                   settingsBytes(1, 999999, 1)},
        ConfigCase{"BlanksSignAndTrailingText",
                   {"skipCF=N", "R= +12x", "W=\t7 8"},
                   "",
                   kSuccess,
                   settingsBytes(0, 12, 7)},
        // Nothing after the prefix but blanks or a sign: the default, silently.
        ConfigCase{
            "EmptyAfterPrefix", {"skipCF=Y", "R=", "W=8"}, "", kSuccess, settingsBytes(1, 4096, 8)},
        ConfigCase{"BlankOrSignOnly",
                   {"skipCF=N", "R=  ", "W= -"},
                   "",
                   kSuccess,
                   settingsBytes(0, 4096, 4096)},
        // Not a positive number: a warning, the default, and still saved.
        ConfigCase{"LettersForReadBuffer",
                   {"skipCF=N", "R=abc", "W=10"},
                   kReadBufferWarning,
                   kSuccess,
                   settingsBytes(0, 4096, 10)},
        ConfigCase{"ZeroAndNegative",
                   {"skipCF=N", "R=0", "W=-5"},
                   std::string(kReadBufferWarning) + kWriteBufferWarning,
                   kSuccess,
                   settingsBytes(0, 4096, 4096)},
        ConfigCase{"SignNotFollowedByDigit",
                   {"skipCF=Y", "R=+x", "W=-0"},
                   std::string(kReadBufferWarning) + kWriteBufferWarning,
                   kSuccess,
                   settingsBytes(1, 4096, 4096)},
        // Malformed words: nothing saved.
        ConfigCase{"SevenDigits",
                   {"skipCF=N", "R=1234567", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"SevenDigitsForWriteBuffer",
                   {"skipCF=N", "R=8", "W=1234567"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"LowerCaseFlagValue",
                   {"skipCF=y", "R=8", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"FlagWordWithMore",
                   {"skipCF=YES", "R=8", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"LowerCasePrefix",
                   {"skipCF=N", "r=8", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"PrefixWithoutEquals",
                   {"skipCF=N", "R8", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"WordsSwapped",
                   {"skipCF=N", "W=8", "R=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        ConfigCase{"WarningThenBadWriteWord",
                   {"skipCF=N", "R=abc", "W10"},
                   std::string(kReadBufferWarning) + kInvalidParameters,
                   kUsageError,
                   std::nullopt},
        // Wrong argument counts.
        ConfigCase{"NoWords", {}, kInvalidParameters, kUsageError, std::nullopt},
        ConfigCase{
            "WriteWordMissing", {"skipCF=N", "R=8"}, kInvalidParameters, kUsageError, std::nullopt},
        ConfigCase{"OneWordTooMany",
                   {"skipCF=N", "R=8", "W=8", "W=8"},
                   kInvalidParameters,
                   kUsageError,
                   std::nullopt}),
    [](const testing::TestParamInfo<ConfigCase>& param) { return std::string(param.param.name); });

struct StoredThenLoadedCase {
  const char* name;
  std::vector<std::string> store;  // the -config or -default command
  bool restored;                   // the next load restores the defaults
  bool cfComputed;                 // ... and so the added entry has a CF value
};

void PrintTo(const StoredThenLoadedCase& c, std::ostream* out) {
  *out << c.name;
}

class StoredThenLoadedTest : public testing::TestWithParam<StoredThenLoadedCase> {};

// What "-config" stores is judged only by the next command that loads the
// settings: out-of-range sizes make it fall back to all three defaults,
// skipCF included.
TEST_P(StoredThenLoadedTest, NextLoadAcceptsOrRestores) {
  const StoredThenLoadedCase& c = GetParam();
  const TempDir dir;
  writeBytes("a.txt", "abracadabra");
  // Success is expected even for sizes out of range, since "-config" stores them without judging
  // them.
  ASSERT_EQ(runCli(c.store).status, kSuccess);

  const CliResult added = runCli({"-add", "a.twk", "a.txt"});
  EXPECT_EQ(added.output, std::string(c.restored ? kDefaultsRestored : "") +
                              "\nReading Complete.\nPacking Complete.");
  EXPECT_EQ(added.status, kSuccess);
  const CliResult listed = runCli({"-info", "a.twk"});
  // A skipped CF value is listed as ffffffff, so its absence means the value was computed.
  EXPECT_EQ(listed.output.find("CF: [ffffffff]") == std::string::npos, c.cfComputed)
      << listed.output;
}

// Both ends of the range are tested from each side: 4 and 65536 are accepted, 3 and 65537 are not.
// One size out of range is enough to discard the other as well. The defaults themselves must load
// without a notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredThenLoadedTest,
    testing::Values(
        StoredThenLoadedCase{
            "LimitsAccepted", {"-config", "skipCF=Y", "R=4", "W=65536"}, false, false},
        StoredThenLoadedCase{
            "ReadBufferThree", {"-config", "skipCF=Y", "R=3", "W=100"}, true, true},
        StoredThenLoadedCase{
            "WriteBufferThree", {"-config", "skipCF=Y", "R=100", "W=3"}, true, true},
        StoredThenLoadedCase{
            "SixDigitReadBuffer", {"-config", "skipCF=Y", "R=999999", "W=8"}, true, true},
        StoredThenLoadedCase{
            "WriteBufferAboveMaximum", {"-config", "skipCF=Y", "R=8", "W=65537"}, true, true},
        StoredThenLoadedCase{"Defaults", {"-default"}, false, true}),
    [](const testing::TestParamInfo<StoredThenLoadedCase>& param) {
      return std::string(param.param.name);
    });

// Extra words are ignored, even ones that would be valid for "-config". The older and longer file
// must be replaced as a whole.
TEST(DefaultTest, WritesTheDefaultsWhateverTheArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-default"}, {"-default", "skipCF=Y", "R=8", "W=8"}}) {
    const TempDir dir;
    writeBytes(kSettingsFile, settingsBytes(1, 16, 16) + "older tail");
    const CliResult result = runCli(args);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, kSuccess);
    // The expected bytes are given with an explicit length of 12, because the text starts with a
    // zero byte and would otherwise be taken as empty.
    EXPECT_EQ(readText(kSettingsFile), kDefaultSettingsBytes);
  }
}

// With no settings file to begin with, "-default" has to create one and not just rewrite what is
// there.
TEST(DefaultTest, CreatesTheFile) {
  const TempDir dir;
  EXPECT_EQ(runCli({"-default"}).status, kSuccess);
  EXPECT_EQ(readText(kSettingsFile), kDefaultSettingsBytes);
}

// A case spoils the directory through its function, restricts the size of written files, or does
// both.
struct WriteFailureCase {
  const char* name;
  void (*prepare)();
  long fileSizeLimit;  // -1 = none
};

void PrintTo(const WriteFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class SettingsWriteFailureTest : public testing::TestWithParam<WriteFailureCase> {};

// The file cannot be created, or its bytes cannot be written.
TEST_P(SettingsWriteFailureTest, ReportsUnableToWrite) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-config", "skipCF=N", "R=8", "W=8"}, {"-default"}}) {
    // Each command gets a directory of its own, and it must exist before prepare() puts anything
    // into it.
    const TempDir dir;
    GetParam().prepare();
    const CliResult result = runCli(args, CliOptions{.fileSizeLimit = GetParam().fileSizeLimit});
    EXPECT_EQ(result.output, kConfigWriteFailed) << args[0];
    EXPECT_EQ(result.status, kFailure) << args[0];
  }
}

// A directory cannot be opened for writing as a file, so this fails when the settings file is
// opened.
void nameTakenByDirectory() {
  fs::create_directory(kSettingsFile);
}

// For the case where the size limit alone causes the failure.
void nothingInTheWay() {}

// With a limit of 0 bytes the file can still be created, but not one byte can be written to it.
// The first case sets no limit.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsWriteFailureTest,
                         testing::Values(WriteFailureCase{"NameTakenByDirectory",
                                                          nameTakenByDirectory, -1},
                                         WriteFailureCase{"FileSizeLimit", nothingInTheWay, 0}),
                         [](const testing::TestParamInfo<WriteFailureCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tarnwick::test
