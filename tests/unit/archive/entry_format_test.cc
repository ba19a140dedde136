// parseHeader: the fixed part of a header read from bytes, with the three
// outcomes every reader of archives relies on, and encodeHeader's bytes read
// back field by field.
#include "archive/entry_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::entry_format {
namespace {

// Checks how a header is read back from raw bytes. One test parses what encodeHeader produced, the
// next sorts byte strings into incomplete, complete and broken, and the last turns a parsed header
// length and data offset into a description length. Nothing touches a file, so each case is just
// the bytes it spells out.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(ParseHeader, ReadsBackWhatEncodeHeaderWrites) {
  const std::vector<std::uint8_t> description = {0x5A};
  const auto bytes = encodeHeader("dir/a.txt", 7, 0x89ABCDEF, 28, 31, description);
  const ParsedHeader header = parseHeader(bytes);
  ASSERT_EQ(header.result, HeaderParse::complete);
  EXPECT_EQ(header.name, "dir/a.txt");
  EXPECT_EQ(header.length, kFixedBytes + 9);
  EXPECT_EQ(header.fields.fileSize, 7);
  EXPECT_EQ(header.fields.cfValue, 0x89ABCDEFU);
  EXPECT_EQ(header.fields.dataOffset, 28);
  EXPECT_EQ(header.fields.nextOffset, 31);
  // The parsed length stops before the description: 18 fixed bytes and 9 of name make 27, and 28 -
  // 27 leaves the one byte 0x5A.
  EXPECT_EQ(descriptionLengthOf(header.length, header.fields), 1);
}

TEST(ParseHeader, TellsIncompleteFromBroken) {
  const std::string longest(kMaxNameLength, 'n');
  const std::string fields(kFieldBlockSize, '\0');
  struct Case {
    std::string bytes;
    HeaderParse expected;
  };
  // Incomplete means more bytes could still finish the header, even when just the last field byte
  // is absent. One name byte past kMaxNameLength is broken at once, since no later '>' can mend
  // it.
  const Case cases[] = {
      {"", HeaderParse::incomplete},
      {"<", HeaderParse::incomplete},
      {"<" + longest, HeaderParse::incomplete},
      {"<" + longest + ">" + fields.substr(1), HeaderParse::incomplete},
      {"<" + longest + ">" + fields, HeaderParse::complete},
      {"<>" + fields, HeaderParse::complete},
      {"<" + longest + "n", HeaderParse::broken},
      {"<" + longest + "n>" + fields, HeaderParse::broken},
      {"x>" + fields, HeaderParse::broken},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseHeader(bytesOf(c.bytes)).result, c.expected) << c.bytes.size() << " bytes";
}

TEST(DescriptionLengthOf, KeepsTheStoredRange) {
  const auto lengthFor = [](std::int32_t dataOffset) {
    return descriptionLengthOf(100, {.dataOffset = dataOffset});
  };
  // No gap between header end and data offset counts as out of range, not as an empty description.
  EXPECT_EQ(lengthFor(100), -1);
  EXPECT_EQ(lengthFor(101), kMinDescriptionLength);
  EXPECT_EQ(lengthFor(100 + kMaxDescriptionLength), kMaxDescriptionLength);
  EXPECT_EQ(lengthFor(101 + kMaxDescriptionLength), -1);
  EXPECT_EQ(lengthFor(-5), -1);
}

}  // namespace
}  // namespace tarnwick::entry_format
