// The settings loader's acceptance rules. Saving and the command words are
// checked end to end through the binary (tests/e2e/front_end_test.cc).
#include "common/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using test::TempDir;

constexpr char kDefaultsRestored[] = "|=> Checking configuration: defaults restored.";

// The file's 12 bytes for three values, little-endian.
std::string fileBytes(std::int32_t skipCF, std::int32_t ReadBuffer, std::int32_t WriteBuffer) {
  std::string bytes;
  for (const std::int32_t value : {skipCF, ReadBuffer, WriteBuffer}) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>(bits >> shift));
  }
  return bytes;
}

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
  return {.skipCF = skipCF, .WriteBuffer = WriteBuffer, .ReadBuffer = ReadBuffer};
}

constexpr Settings kDefaults = inFileOrder(0, 4096, 4096);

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
