// Recovery from real archives made by the built archiver, with each byte
// before the packed data of each entry changed to every other value. The
// salvage runs in this process (tens of thousands of cases); its output must
// always be one of the two archives the damage can leave provable: the
// archive of the other two entries, or, when the changed entry still proves
// (a changed name byte), the damaged archive itself.
#include "commands/salvage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/entry_format.h"
#include "support/files.h"
#include "support/run_cli.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

struct Stored {
  std::string name;
  Bytes content;
};

Bytes repeated(std::string_view text, std::size_t size) {
  Bytes bytes;
  for (std::size_t i = 0; bytes.size() < size; ++i)
    bytes.push_back(text[i % text.size()]);
  return bytes;
}

// size bytes drawn from alphabet, as the seed decides.
Bytes scrambled(std::string_view alphabet, std::size_t size, std::uint32_t seed) {
  Bytes bytes;
  for (std::uint32_t state = seed; bytes.size() < size;) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<std::uint8_t>(alphabet[(state >> 16) % alphabet.size()]));
  }
  return bytes;
}

std::size_t loadLe32(const Bytes& bytes, std::size_t at) {
  return std::size_t{bytes[at]} | std::size_t{bytes[at + 1]} << 8 |
         std::size_t{bytes[at + 2]} << 16 | std::size_t{bytes[at + 3]} << 24;
}

// Where the entry of that index begins in a healthy archive.
std::size_t entryStart(const Bytes& archive, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t close = static_cast<std::size_t>(
        std::find(archive.begin() + static_cast<std::ptrdiff_t>(start), archive.end(), '>') -
        archive.begin());
    start = loadLe32(archive, close + 1 + entry_format::kNextOffsetAt);
  }
  return start;
}

// A "<" among the last 100 bytes before the entry, with no ">" after it.
bool falseStartBefore(const Bytes& archive, std::size_t index) {
  const std::size_t start = entryStart(archive, index);
  for (std::size_t at = start; at-- > start - 100;) {
    if (archive[at] == '>') return false;
    if (archive[at] == '<') return true;
  }
  return false;
}

// An archive of these files, made by the built archiver.
Bytes archiveOf(const std::vector<Stored>& files) {
  fs::remove("made.twk");
  std::vector<std::string> args{"-add", "made.twk"};
  for (const Stored& file : files) {
    writeBytes(file.name, file.content);
    args.push_back(file.name);
  }
  const CliResult result = runCli(args);
  EXPECT_EQ(result.status, 0) << result.output;
  return readBytes("made.twk");
}

struct Outcome {
  ExitStatus status;
  std::string printed;
  Bytes output;  // empty when nothing was written
};

Outcome salvageBytes(const Bytes& damaged) {
  writeBytes("damaged.twk", damaged);
  fs::remove("out.twk");
  testing::internal::CaptureStdout();
  const ExitStatus status = salvage({.damaged = "damaged.twk", .output = "out.twk"});
  Outcome outcome{status, testing::internal::GetCapturedStdout(), {}};
  if (fs::exists("out.twk")) outcome.output = readBytes("out.twk");
  return outcome;
}

// Every salvage flushes its output to disk; in memory (where /dev/shm is)
// the thousands of flushes cost nothing.
class SalvageHeaderDamage : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/dev/shm/tarnwick-salvage-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      memoryDir_ = pattern;
      fs::current_path(memoryDir_);
    }
    writeSettings(0, 4096, 4096);
  }
  void TearDown() override {
    if (memoryDir_.empty()) return;
    fs::current_path(dir_.path());
    fs::remove_all(memoryDir_);
  }
  TempDir dir_;
  std::string memoryDir_;
};

TEST_F(SalvageHeaderDamage, EveryChangeBeforeThePackedDataKeepsTheOtherEntries) {
  // Short descriptions keep the case count down. The packed data of the
  // first two entries ends with a "<" and no ">" after it, so that a false
  // start stands right before the next header (a first entry long enough
  // for that is looked for).
  std::vector<Stored> files;
  Bytes whole;
  for (std::uint32_t seed = 1; seed < 300 && files.empty(); ++seed) {
    const std::vector<Stored> tried = {
        {"first.txt", scrambled("ab<c de>f", 700, seed)},
        {"second", scrambled("x<yz.", 1500, seed * 7)},
        {"third.dat", repeated("0123456789", 300)},
    };
    whole = archiveOf(tried);
    if (falseStartBefore(whole, 1) && falseStartBefore(whole, 2)) files = tried;
  }
  ASSERT_FALSE(files.empty());
  std::array<Bytes, 3> withoutOne;
  for (std::size_t skip = 0; skip < 3; ++skip) {
    std::vector<Stored> others;
    for (std::size_t i = 0; i < 3; ++i)
      if (i != skip) others.push_back(files[i]);
    withoutOne[skip] = archiveOf(others);
  }
  // Where each entry begins and its packed data begins, from the archive.
  std::array<std::size_t, 4> starts{};
  std::array<std::size_t, 3> dataStarts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t fields = starts[i] + 2 + files[i].name.size();
    dataStarts[i] = loadLe32(whole, fields + entry_format::kDataOffsetAt);
    starts[i + 1] = loadLe32(whole, fields + entry_format::kNextOffsetAt);
  }
  ASSERT_EQ(starts[3], whole.size());

  const Outcome intact = salvageBytes(whole);
  EXPECT_EQ(intact.status, ExitStatus::success);
  EXPECT_EQ(intact.output, whole);

  int changedEntryKept = 0;
  for (std::size_t entry = 0; entry < 3; ++entry) {
    for (std::size_t at = starts[entry]; at < dataStarts[entry]; ++at) {
      for (int value = 0; value < 256; ++value) {
        if (value == whole[at]) continue;
        Bytes damaged = whole;
        damaged[at] = static_cast<std::uint8_t>(value);
        SCOPED_TRACE(testing::Message() << "byte " << at << " changed to " << int{damaged[at]});
        const Outcome outcome = salvageBytes(damaged);
        if (outcome.output == damaged) {
          ++changedEntryKept;
          EXPECT_EQ(outcome.status, ExitStatus::success);
          continue;
        }
        ASSERT_EQ(outcome.output, withoutOne[entry]) << outcome.printed;
        EXPECT_EQ(outcome.status, ExitStatus::failure);
      }
    }
  }
  // Changed name bytes leave their entries provable.
  EXPECT_GT(changedEntryKept, 0);
}

}  // namespace
}  // namespace tarnwick::test
