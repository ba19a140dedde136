// The 32-bit limits, with sparse files (made with truncate, never written):
// a source of exactly 2 GiB is refused before anything is read; one byte
// less is stored, or refused by the offset rule, without harm to the
// archive; an archive whose end is near 2^31 - 1 takes a new entry exactly
// when all of its offsets still fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/archive_builder.h"
#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
constexpr std::int64_t kMaxOffset = k2GiB - 1;
const std::string kAdded = "\nReading Complete.\nPacking Complete.";

class SizeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 65536, 65536);
    writeBytes("base", textContent(3000, 1));
    writeBytes("small", std::string("a small file"));
    ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
    before_ = readBytes("a.twk");
  }

  static void makeSparse(const char* path, std::int64_t size) {
    writeBytes(path, std::string());
    ASSERT_EQ(truncate(path, size), 0);
  }

  test::TempDir dir_;
  Bytes before_;
};

TEST_F(SizeLimits, SourceOfExactly2GiBIsRefusedBeforeReading) {
  makeSparse("huge", k2GiB);
  const RunResult run = runTarnwick({"-add", "a.twk", "huge"});
  EXPECT_EQ(run.output, fatalAbout("huge", "Source file of 2 GiB or more cannot be stored!"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readBytes("a.twk"), before_);
  // The command goes on with the next name.
  const RunResult next = runTarnwick({"-add", "a.twk", "huge", "small"});
  EXPECT_EQ(next.output,
            fatalAbout("huge", "Source file of 2 GiB or more cannot be stored!") + kAdded);
  EXPECT_EQ(next.status, 1);
  EXPECT_EQ(storedEntries(readBytes("a.twk")).size(), 2u);
}

TEST_F(SizeLimits, SourceOfOneByteLessIsStoredOrRefusedWithoutHarm) {
  makeSparse("almost", k2GiB - 1);
  const RunResult run =
      runTarnwick({"-add", "a.twk", "almost", "small"}, RunOptions().timeout(600));
  ASSERT_TRUE(ranCommand(run)) << run.output;
  const Bytes after = readBytes("a.twk");
  EXPECT_EQ(prefix(after, static_cast<std::int64_t>(before_.size())), before_);
  const RunResult info = runTarnwick({"-info", "a.twk"});
  if (run.status == 0) {
    EXPECT_EQ(run.output, kAdded + kAdded);
    EXPECT_TRUE(contains(info.output, "\nalmost Size: 2147483647 CF: [")) << info.output;
    EXPECT_EQ(storedEntries(after).size(), 3u);
  } else {
    EXPECT_EQ(run.output, "\nReading Complete." +
                              fatalAbout("almost", "Archive would grow beyond 2 GiB!") + kAdded);
    EXPECT_EQ(storedEntries(after).size(), 2u);
  }
  EXPECT_EQ(runTarnwick({"-test", "a.twk", "base", "small"}).output,
            "\nTesting: [base]...Ok!\nTesting: [small]...Ok!");
  if (longRuns() && run.status == 0) {
    EXPECT_EQ(runTarnwick({"-test", "a.twk", "almost"}, RunOptions().timeout(1200)).output,
              "\nTesting: [almost]...Ok!");
  }
}

// An archive of one entry whose (sparse) data ends at `end`, then an add of
// a small file: stored exactly when its next offset stays <= 2^31 - 1.
TEST_F(SizeLimits, ArchiveNear2GiBTakesAnEntryOnlyWhileItsOffsetsFit) {
  ASSERT_EQ(runTarnwick({"-add", "probe.twk", "small"}).status, 0);
  const auto entrySize = static_cast<std::int64_t>(readBytes("probe.twk").size());
  for (const std::int64_t room : {entrySize + 1000, entrySize, entrySize - 1, std::int64_t{0}}) {
    const std::int64_t end = kMaxOffset - room;
    SCOPED_TRACE("archive of " + std::to_string(end) + " bytes");
    test::ArchiveBuilder builder;
    // One byte "A" (single-symbol tree), its data a sparse run of zeros.
    builder.addEntry({.name = "big",
                      .fileSize = 1,
                      .description = {0x06, 0x01},
                      .nextOffset = static_cast<std::uint32_t>(end)});
    builder.writeTo("near.twk");
    ASSERT_EQ(truncate("near.twk", end), 0);
    const RunResult run = runTarnwick({"-add", "near.twk", "small"});
    const bool fits = room >= entrySize;
    EXPECT_EQ(run.output, fits ? kAdded
                               : "\nReading Complete." +
                                     fatalAbout("small", "Archive would grow beyond 2 GiB!"));
    EXPECT_EQ(run.status, fits ? 0 : 1);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size("near.twk")), fits ? end + entrySize : end);
    if (fits) {
      EXPECT_EQ(runTarnwick({"-test", "near.twk", "small"}).output, "\nTesting: [small]...Ok!");
      // Removing the big entry moves the new one to the start.
      ASSERT_EQ(runTarnwick({"-kill", "near.twk", "big"}).status, 0);
      EXPECT_EQ(readBytes("near.twk"), readBytes("probe.twk"));
    }
  }
}

}  // namespace
}  // namespace tarnwick::fault
