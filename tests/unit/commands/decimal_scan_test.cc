// The "%d"-style conversion behind the buffer words of "-config".
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

#include "commands/commands.h"

namespace tarnwick {
namespace {

using Outcome = DecimalScan::Outcome;

struct ScanCase {
  std::string text;
  Outcome outcome;
  std::int32_t value;
};

// Test names show the text with anything unprintable escaped.
void PrintTo(const ScanCase& c, std::ostream* out) {
  *out << '"';
  for (const char ch : c.text.substr(0, 12)) {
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

}  // namespace
}  // namespace tarnwick
