// The settings loader's acceptance rules. Saving and the command words are
// checked end to end through the binary (tests/e2e/front_end_test.cc).
#include "common/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/files.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::TempDir;

// Compared with the whole captured output, so the loader may print nothing before or after this
// text, not even a newline.
constexpr char kDefaultsRestored[] = "|=> Checking configuration: defaults restored.";

using test::settingsBytes;

// One row of the table below. In file, std::nullopt leaves the settings file absent, while ""
// creates it with no bytes; both must end in the defaults.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings file
  Settings expected;
  bool restored;  // the defaults-restored text is printed
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase. Without it a failing case would be shown as a dump of its raw bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadSettingsTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettingsTest, AcceptsOnlyValidFiles) {
  const LoadCase& c = GetParam();
  const TempDir dir;
  if (c.file) test::writeBytes(kSettingsFileName, *c.file);

  testing::internal::CaptureStdout();
  const Settings loaded = loadSettings();
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(loaded, c.expected);
  // Falling back to the defaults in silence fails here, and so does printing anything for a valid
  // file.
  EXPECT_EQ(output, c.restored ? kDefaultsRestored : "");
  // This holds for refused files too: after ElevenBytes the file must still have its eleven bytes,
  // not a fresh set of defaults.
  if (c.file) {
    EXPECT_EQ(test::readText(kSettingsFileName), *c.file) << "loading never touches the file";
  }
}

// Settings spelled in the file's order, with the field names in view.
constexpr Settings inFileOrder(std::int32_t skipCF, std::int32_t ReadBuffer,
                               std::int32_t WriteBuffer) {
  return {.skipCF = skipCF, .ReadBuffer = ReadBuffer, .WriteBuffer = WriteBuffer};
}

constexpr Settings kDefaults = inFileOrder(0, 4096, 4096);

// The accepted values are 0 or 1 for skipCF and 4 to 65536 for each buffer. Each file refused for
// its values has one bad field among the twelve bytes that count, and that field discards the good
// ones as well: WriteBufferThree stores skipCF 1 but expects 0. LongerFileWithValidTail would load
// as 0, 8, 8 if the loader looked past a bad start. The names become part of the test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsTest,
    testing::Values(LoadCase{"Missing", std::nullopt, kDefaults, true},
                    LoadCase{"Empty", "", kDefaults, true},
                    LoadCase{"ElevenBytes", settingsBytes(1, 8, 8).substr(0, 11), kDefaults, true},
                    LoadCase{"LowestBuffers", settingsBytes(0, 4, 4), inFileOrder(0, 4, 4), false},
                    LoadCase{"HighestBuffersSkippingCF", settingsBytes(1, 65536, 65536),
                             inFileOrder(1, 65536, 65536), false},
                    LoadCase{"ReadAndWriteKeptApart", settingsBytes(0, 100, 200),
                             inFileOrder(0, 100, 200), false},
                    LoadCase{"LongerFileJudgedByFirstTwelveBytes",
                             settingsBytes(1, 16, 32) + "trailing", inFileOrder(1, 16, 32), false},
                    LoadCase{"LongerFileWithValidTail",
                             settingsBytes(0, 3, 8) + settingsBytes(0, 8, 8), kDefaults, true},
                    LoadCase{"SkipCFTwo", settingsBytes(2, 8, 8), kDefaults, true},
                    LoadCase{"SkipCFNegative", settingsBytes(-1, 8, 8), kDefaults, true},
                    LoadCase{"ReadBufferThree", settingsBytes(1, 3, 8), kDefaults, true},
                    LoadCase{"ReadBufferAboveMaximum", settingsBytes(1, 65537, 8), kDefaults, true},
                    LoadCase{"ReadBufferNegative", settingsBytes(0, -4096, 8), kDefaults, true},
                    LoadCase{"WriteBufferThree", settingsBytes(1, 8, 3), kDefaults, true},
                    LoadCase{"WriteBufferAboveMaximum", settingsBytes(0, 8, 999999), kDefaults,
                             true}),
    [](const testing::TestParamInfo<LoadCase>& param) { return std::string(param.param.name); });

// On Linux a directory can be opened for reading and only the read then fails, so a successful
// open alone must not count as a settings file.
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
