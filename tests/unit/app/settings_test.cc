// The settings loader's acceptance rules and the "%d"-style conversion
// behind the buffer words of "-config". Saving and the command words are
// checked end to end through the binary (tests/e2e/front_end_test.cc).
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::TempDir;
using Outcome = DecimalScan::Outcome;

// The captured output is compared with this text as a whole, so an extra newline or any second
// message from the loader fails the test as well.
constexpr char kDefaultsRestored[] = "|=> Checking configuration: defaults restored.";

// The expected value counts even when nothing is converted: those rows give 0, so the scanner may
// not leave a stray number behind.
struct ScanCase {
  std::string text;
  Outcome outcome;
  std::int32_t value;
};

// Test names show the text with anything unprintable escaped.
void PrintTo(const ScanCase& c, std::ostream* out) {
  *out << '"';
  // Cutting the text at 12 characters keeps the two cases of 400 nines readable; the closing "..."
  // marks the cut.
  for (const char ch : c.text.substr(0, 12)) {
    // The cast matters because isgraph is defined only for unsigned char values and EOF, and a
    // plain char may be negative. For the byte 0x80 the mask below likewise drops the sign
    // extension, so it prints as \x80 and not as \xffffff80.
    if (std::isgraph(static_cast<unsigned char>(ch)))
      *out << ch;
    else
      *out << "\\x" << std::hex << (static_cast<unsigned>(ch) & 0xFF) << std::dec;
  }
  *out << (c.text.size() > 12 ? "...\"" : "\"");
}

class ScanDecimalTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanDecimalTest, ConvertsLikePercentD) {
  const ScanCase& c = GetParam();
  const DecimalScan scan = scanDecimal(c.text);
  EXPECT_EQ(scan.outcome, c.outcome) << '"' << c.text << '"';
  EXPECT_EQ(scan.value, c.value) << '"' << c.text << '"';
}

constexpr std::int32_t kMax = 2147483647;
// Written as a subtraction because 2147483648 does not fit in 32 bits, so negating that literal
// would involve a wider type.
constexpr std::int32_t kMin = -kMax - 1;

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDecimalTest,
    testing::Values(
        // The text runs out before a digit: no conversion, no complaint.
        ScanCase{"", Outcome::endedBeforeDigit, 0},
        ScanCase{" \t\n\v\f\r", Outcome::endedBeforeDigit, 0},
        ScanCase{"-", Outcome::endedBeforeDigit, 0}, ScanCase{"  +", Outcome::endedBeforeDigit, 0},
        // Something other than a digit comes first.
        ScanCase{"abc", Outcome::noDigit, 0}, ScanCase{"+-1", Outcome::noDigit, 0},
        ScanCase{"- 5", Outcome::noDigit, 0}, ScanCase{"--", Outcome::noDigit, 0},
        ScanCase{"\x80"
                 "1",
                 Outcome::noDigit, 0},
        // Digits, stopping at the first non-digit.
        ScanCase{"12", Outcome::converted, 12}, ScanCase{"  42", Outcome::converted, 42},
        ScanCase{"+7", Outcome::converted, 7}, ScanCase{"-5", Outcome::converted, -5},
        ScanCase{"\t-0", Outcome::converted, 0}, ScanCase{"12ab", Outcome::converted, 12},
        ScanCase{"3 4", Outcome::converted, 3}, ScanCase{"007", Outcome::converted, 7},
        ScanCase{"999999", Outcome::converted, 999999},
        // Beyond 32 bits the value saturates rather than overflowing.
        ScanCase{"2147483647", Outcome::converted, kMax},
        ScanCase{"2147483648", Outcome::converted, kMax},
        ScanCase{"-2147483648", Outcome::converted, kMin},
        ScanCase{"-2147483649", Outcome::converted, kMin},
        ScanCase{std::string(400, '9'), Outcome::converted, kMax},
        ScanCase{"-" + std::string(400, '9'), Outcome::converted, kMin}));

// The file's 12 bytes for three values, little-endian.
std::string fileBytes(std::int32_t skipCF, std::int32_t ReadBuffer, std::int32_t WriteBuffer) {
  std::string bytes;
  for (const std::int32_t value : {skipCF, ReadBuffer, WriteBuffer}) {
    // Shifting the unsigned form gives the two's complement bytes of negative values too: -1
    // becomes FF FF FF FF, while 4096 (0x1000) becomes 00 10 00 00.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>(bits >> shift));
  }
  return bytes;
}

// For a rejected file, expected is the full set of defaults, not the file's values with the bad
// one replaced: SkipCFTwo holds buffers of 8, yet 4096 is expected for both.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings file
  Settings expected;
  bool restored;  // the defaults-restored text is printed
};

void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadSettingsTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettingsTest, AcceptsOnlyValidFiles) {
  const LoadCase& c = GetParam();
  const TempDir dir;
  if (c.file) test::writeBytes(kSettingsFileName, *c.file);

  // Capturing starts after the file is written and ends before the checks, so the text holds only
  // what loadSettings prints and failure reports still reach the real stdout.
  testing::internal::CaptureStdout();
  const Settings loaded = loadSettings();
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(loaded, c.expected);
  EXPECT_EQ(output, c.restored ? kDefaultsRestored : "");
  if (c.file) {
    EXPECT_EQ(test::readText(kSettingsFileName), *c.file) << "loading never touches the file";
  }
}

// Settings spelled in the file's order, which is not the struct's.
constexpr Settings inFileOrder(std::int32_t skipCF, std::int32_t ReadBuffer,
                               std::int32_t WriteBuffer) {
  // Designated initializers must follow the order in which the struct declares its fields, hence
  // WriteBuffer before ReadBuffer. Going by name keeps the two from being swapped: inFileOrder(0,
  // 100, 200) has a ReadBuffer of 100.
  return {.skipCF = skipCF, .WriteBuffer = WriteBuffer, .ReadBuffer = ReadBuffer};
}

constexpr Settings kDefaults = inFileOrder(0, 4096, 4096);

// The rows sit on both sides of the limits: skipCF may be 0 or 1, and a buffer may be 4 to 65536.
// ElevenBytes loses only the top byte of WriteBuffer, which is zero anyway, so a loader that
// padded short files would wrongly accept it. LongerFileWithValidTail has a ReadBuffer of 3 in its
// first twelve bytes, and the valid twelve after them must not rescue it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsTest,
    testing::Values(LoadCase{"Missing", std::nullopt, kDefaults, true},
                    LoadCase{"Empty", "", kDefaults, true},
                    LoadCase{"ElevenBytes", fileBytes(1, 8, 8).substr(0, 11), kDefaults, true},
                    LoadCase{"LowestBuffers", fileBytes(0, 4, 4), inFileOrder(0, 4, 4), false},
                    LoadCase{"HighestBuffersSkippingCF", fileBytes(1, 65536, 65536),
                             inFileOrder(1, 65536, 65536), false},
                    LoadCase{"ReadAndWriteKeptApart", fileBytes(0, 100, 200),
                             inFileOrder(0, 100, 200), false},
                    LoadCase{"LongerFileJudgedByFirstTwelveBytes",
                             fileBytes(1, 16, 32) + "trailing", inFileOrder(1, 16, 32), false},
                    LoadCase{"LongerFileWithValidTail", fileBytes(0, 3, 8) + fileBytes(0, 8, 8),
                             kDefaults, true},
                    LoadCase{"SkipCFTwo", fileBytes(2, 8, 8), kDefaults, true},
                    LoadCase{"SkipCFNegative", fileBytes(-1, 8, 8), kDefaults, true},
                    LoadCase{"ReadBufferThree", fileBytes(1, 3, 8), kDefaults, true},
                    LoadCase{"ReadBufferAboveMaximum", fileBytes(1, 65537, 8), kDefaults, true},
                    LoadCase{"ReadBufferNegative", fileBytes(0, -4096, 8), kDefaults, true},
                    LoadCase{"WriteBufferThree", fileBytes(1, 8, 3), kDefaults, true},
                    LoadCase{"WriteBufferAboveMaximum", fileBytes(0, 8, 999999), kDefaults, true}),
    [](const testing::TestParamInfo<LoadCase>& param) { return std::string(param.param.name); });

// On Linux a directory can be opened for reading although reading bytes from it fails, so a
// successful open alone must not count as having settings.
TEST(LoadSettingsFileTest, DirectoryInPlaceOfFileRestoresDefaults) {
  const TempDir dir;
  std::filesystem::create_directory(kSettingsFileName);
  testing::internal::CaptureStdout();
  const Settings loaded = loadSettings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kDefaultsRestored);
  EXPECT_EQ(loaded, kDefaults);
}

}  // namespace
}  // namespace tarnwick
