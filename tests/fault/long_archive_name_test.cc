// Archive names near the 255-byte limit of a file name: the temporary file
// of a removal is named after the archive, and must still fit, also when
// the name is made of multi-byte characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

// A name of exactly `bytes` bytes: ASCII, or two-byte UTF-8 characters
// (with one ASCII byte where the count is odd).
std::string nameOf(std::size_t bytes, bool multiByte) {
  if (!multiByte) return std::string(bytes, 'a');
  std::string name = bytes % 2 == 0 ? "" : "a";
  while (name.size() < bytes)
    name += "\xC3\xA9";
  return name;
}

class LongArchiveName : public UserEnvironment {};

TEST_F(LongArchiveName, RemovalWorksForEveryLengthUpToTheLimit) {
  writeSettings(0, 4096, 4096);
  writeBytes("one", textContent(5000, 1));
  writeBytes("two", textContent(7000, 2));
  for (std::size_t length = 240; length <= 255; ++length) {
    for (const bool multiByte : {false, true}) {
      const std::string archive = nameOf(length, multiByte);
      SCOPED_TRACE(std::to_string(length) + (multiByte ? " bytes, UTF-8" : " bytes"));
      ASSERT_EQ(archive.size(), length);
      ASSERT_EQ(run({"-add", archive, "one", "two"}).status, 0);
      const RunResult removal = run({"-kill", archive, "one"});
      EXPECT_EQ(removal.output, "\nSkipping: one\nProcesing: two");
      EXPECT_EQ(removal.status, 0);
      EXPECT_TRUE(temporaryFiles(".").empty());
      EXPECT_EQ(storedEntries(readBytes(archive)).size(), 1u);
      EXPECT_EQ(run({"-test", archive, "two"}).output, "\nTesting: [two]" + std::string(kOk));
      fs::remove(archive);
    }
  }
}

}  // namespace
}  // namespace tarnwick::fault
