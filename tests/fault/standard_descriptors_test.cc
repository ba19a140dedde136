// Standard descriptors closed by the caller (`>&-`, `<&-`, `2>&-`), in every
// combination: no file the program opens may take their place, so the
// console text never lands in the archive or an extracted file. Each command
// must do exactly what it does with all three open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

// Names of the descriptors closed for a mask of bits 0, 1, 2.
std::vector<int> descriptorsOf(int mask) {
  std::vector<int> closed;
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if ((mask & 1 << descriptor) != 0) closed.push_back(descriptor);
  }
  return closed;
}

std::string describe(const std::vector<int>& closed) {
  std::string text = "closed:";
  for (const int descriptor : closed)
    text += " " + std::to_string(descriptor);
  return text;
}

class ClosedDescriptors : public UserEnvironment {
 protected:
  void SetUp() override {
    UserEnvironment::SetUp();
    writeSettings(0, 4096, 4096);
    writeBytes("first", textContent(20000, 1));
    // Enough names for the console text to pass the output buffer mid-command.
    for (int i = 0; i < 150; ++i) {
      names_.push_back("n" + std::to_string(i));
      writeBytes(names_.back(), textContent(300 + 7 * static_cast<std::size_t>(i), 10 + i));
    }
    ASSERT_EQ(run({"-add", "a.twk", "first"}).status, 0);
    before_ = readBytes("a.twk");
  }

  std::vector<std::string> names_;
  Bytes before_;
};

TEST_F(ClosedDescriptors, EveryCombinationLeavesTheArchiveAsWithAllOpen) {
  std::vector<std::string> add = {"-add", "a.twk"};
  add.insert(add.end(), names_.begin(), names_.end());
  const std::vector<std::string> removal = {"-kill", "a.twk", "n7"};
  const std::vector<std::string> extraction = {"-extract", "a.twk", "first", "n3"};

  // The reference: every command once with all descriptors open.
  const RunResult addOpen = run(add);
  ASSERT_EQ(addOpen.status, 0);
  const Bytes added = readBytes("a.twk");
  const RunResult removalOpen = run(removal);
  ASSERT_EQ(removalOpen.status, 0);
  const Bytes removed = readBytes("a.twk");
  fs::rename("first", "first.orig");
  fs::rename("n3", "n3.orig");
  const RunResult extractionOpen = run(extraction);
  ASSERT_EQ(extractionOpen.status, 0);

  for (int mask = 1; mask < 8; ++mask) {
    const std::vector<int> closed = descriptorsOf(mask);
    SCOPED_TRACE(describe(closed));
    const bool outputOpen = (mask & 2) == 0;
    writeUserFile("a.twk", before_);
    const RunResult adding = run(add, RunOptions().closing(closed));
    EXPECT_EQ(adding.status, 0);
    EXPECT_EQ(adding.output, outputOpen ? addOpen.output : "");
    EXPECT_EQ(readBytes("a.twk"), added);

    const RunResult removing = run(removal, RunOptions().closing(closed));
    EXPECT_EQ(removing.status, 0);
    EXPECT_EQ(removing.output, outputOpen ? removalOpen.output : "");
    EXPECT_EQ(readBytes("a.twk"), removed);
    EXPECT_TRUE(temporaryFiles(".").empty());

    fs::remove("first");
    fs::remove("n3");
    const RunResult extracting = run(extraction, RunOptions().closing(closed));
    EXPECT_EQ(extracting.status, 0);
    EXPECT_EQ(extracting.output, outputOpen ? extractionOpen.output : "");
    EXPECT_EQ(readBytes("first"), readBytes("first.orig"));
    EXPECT_EQ(readBytes("n3"), readBytes("n3.orig"));
    EXPECT_EQ(readBytes("a.twk"), removed);
  }
  std::vector<std::string> test = {"-test", "a.twk", "first"};
  test.insert(test.end(), names_.begin(), names_.end());
  const RunResult tested = run(test);
  // "first" and every name but the removed n7.
  EXPECT_EQ(countOf(tested.output, kOk), 1 + names_.size() - 1) << tested.output;
}

}  // namespace
}  // namespace tarnwick::fault
