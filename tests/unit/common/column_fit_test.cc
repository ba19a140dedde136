// The name on the progress line: whatever the terminal's width and the
// name's length, what is shown is the name itself or a real beginning and
// a real end of it around one "...", within the columns it was given.
#include "common/column_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

constexpr std::string_view kCut = "...";

// A name of length bytes in which every position reads differently from
// its neighbours, ending in a file name, as a path would.
std::string nameOf(std::size_t length) {
  std::string name;
  for (std::size_t i = 0; i < length; ++i)
    name += static_cast<char>('a' + i % 26);
  if (length >= 6) name.replace(length - 4, 4, ".txt");
  return name;
}

bool startsCharacter(std::string_view text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// shown is name, or a beginning of it, "..." and an end of it that do not
// overlap, with no character split, the end at least as long as the
// beginning, and all of it within columns.
void expectRealPartOf(std::string_view name, std::size_t columns, std::string_view shown) {
  SCOPED_TRACE(std::string(name) + " in " + std::to_string(columns) +
               " columns: " + std::string(shown));
  EXPECT_LE(columnsOf(shown), columns);
  if (columnsOf(name) <= columns) {
    EXPECT_EQ(shown, name);
    return;
  }
  if (columns < kCut.size()) {
    EXPECT_EQ(shown, "");
    return;
  }
  const std::size_t cut = shown.find(kCut);
  ASSERT_NE(cut, std::string_view::npos);
  const std::string_view head = shown.substr(0, cut);
  const std::string_view tail = shown.substr(cut + kCut.size());
  EXPECT_TRUE(name.starts_with(head));
  EXPECT_TRUE(name.ends_with(tail));
  EXPECT_LT(head.size() + tail.size(), name.size());
  EXPECT_TRUE(startsCharacter(name, head.size()));
  EXPECT_TRUE(startsCharacter(name, name.size() - tail.size()));
  EXPECT_GE(columnsOf(tail), columnsOf(head));
  // Only a wide character at an edge may leave a column unused.
  EXPECT_GE(columnsOf(shown) + 1, columns);
}

// The columns the name gets on terminals of 40, 80 and 200 columns (the
// figures take about twenty), the widths themselves, and the narrowest.
constexpr std::size_t kColumns[] = {0, 2, 3, 4, 5, 20, 40, 59, 60, 80, 180, 200};

TEST(ColumnFit, ShowsARealBeginningAndEndOfEveryName) {
  for (const std::size_t columns : kColumns)
    for (std::size_t length = 1; length <= 100; ++length) {
      const std::string name = nameOf(length);
      expectRealPartOf(name, columns, fitToColumns(name, columns));
    }
}

TEST(ColumnFit, KeepsWideCharactersWhole) {
  // "é" is two bytes and counts as two columns; at every cut point the
  // name has a wide character on one side or both.
  std::string name;
  for (int i = 0; i < 40; ++i)
    name += i % 3 == 0 ? "\xc3\xa9" : "x";
  name += "\xe2\x82\xac.txt";
  for (const std::size_t columns : kColumns)
    for (std::size_t trim = 0; trim < 6; ++trim) {
      const std::string trimmed = name.substr(trim);
      if (!startsCharacter(name, trim)) continue;
      expectRealPartOf(trimmed, columns, fitToColumns(trimmed, columns));
    }
}

TEST(ColumnFit, CountsNonAsciiCharactersAsTwoColumns) {
  EXPECT_EQ(columnsOf(""), 0u);
  EXPECT_EQ(columnsOf("abc"), 3u);
  EXPECT_EQ(columnsOf("\xc3\xa9"), 2u);
  EXPECT_EQ(columnsOf("a\xe2\x82\xac"
                      "b"),
            4u);
}

TEST(ColumnFit, ALongPathKeepsItsFileName) {
  const std::string path = "projects/2026/reports/quarterly/figures/final/" + nameOf(12);
  EXPECT_EQ(fitToColumns(path, 40), "projects/2026/repo.../final/abcdefgh.txt");
}

}  // namespace
}  // namespace tarnwick
