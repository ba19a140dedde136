// Disk full at every point of an add and of a removal: the command is
// repeated under a file-size limit (RLIMIT_FSIZE) stepped over the whole
// output, and on a tmpfs of stepped size (a real ENOSPC). Each failing run
// must end with status 1 and a Fatal message, leave no temporary file, and
// leave the archive byte-identical to its state before the failing file (an
// add keeps the entries it completed) or before the command (a removal).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"

namespace tarnwick::fault {
namespace {

struct Sweep {
  const char* label;
  std::vector<std::size_t> sourceSizes;
  long step;        // distance between two limits
  long offset;      // added to every limit, so they also fall inside blocks
  int writeBuffer;  // words; 4 makes the packer write in 16-byte pieces
};

// Names the case in test listings.
void PrintTo(const Sweep& sweep, std::ostream* out) {
  *out << sweep.label;
}

class DiskFull : public ::testing::TestWithParam<Sweep> {
 protected:
  test::TempDir dir_;
};

std::vector<std::string> sourceNames(const Sweep& sweep) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sweep.sourceSizes.size(); ++i) {
    names.push_back("source" + std::to_string(i));
    writeBytes(names.back(), textContent(sweep.sourceSizes[i], static_cast<unsigned>(i + 1)));
  }
  return names;
}

std::vector<std::string> withCommand(const char* command, const std::string& archive,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> args = {command, archive};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

TEST_P(DiskFull, AddUnderEveryFileSizeLimit) {
  const Sweep& sweep = GetParam();
  writeSettings(0, 4096, sweep.writeBuffer);
  writeBytes("base", textContent(3000, 99));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
  const Bytes before = readBytes("a.twk");
  const auto names = sourceNames(sweep);
  ASSERT_EQ(runTarnwick(withCommand("-add", "a.twk", names)).status, 0);
  const Bytes after = readBytes("a.twk");
  const auto entries = storedEntries(after);
  ASSERT_EQ(entries.size(), names.size() + 1);
  const auto listing = filesUnder(".");

  int points = 0;
  for (long limit = static_cast<long>(before.size()) + sweep.offset;
       limit < static_cast<long>(after.size()) + sweep.step; limit += sweep.step) {
    writeBytes("a.twk", before);
    const RunResult run =
        runTarnwick(withCommand("-add", "a.twk", names), RunOptions().limitFileSize(limit));
    ++points;
    SCOPED_TRACE(std::string(sweep.label) + ", limit " + std::to_string(limit));
    ASSERT_TRUE(ranCommand(run)) << run.output << run.errors;
    EXPECT_EQ(filesUnder("."), listing);
    if (limit >= static_cast<long>(after.size())) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(readBytes("a.twk"), after);
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, fatal("Write to Archive file failed!"))) << run.output;
    const std::size_t completed = countOf(run.output, kPackingComplete);
    ASSERT_LT(completed, names.size()) << run.output;
    EXPECT_EQ(readBytes("a.twk"), prefix(after, entries[completed].nextOffset)) << run.output;
  }
  RecordProperty("points", points);
  std::printf("%s: %d file-size limits\n", sweep.label, points);
}

TEST_P(DiskFull, RemovalUnderEveryFileSizeLimit) {
  const Sweep& sweep = GetParam();
  writeSettings(0, 4, sweep.writeBuffer);  // the copy goes in 16-byte pieces
  const auto names = sourceNames(sweep);
  ASSERT_EQ(runTarnwick(withCommand("-add", "a.twk", names)).status, 0);
  const Bytes before = readBytes("a.twk");
  const std::vector<std::string> removed = {names[1], names.back()};
  ASSERT_EQ(runTarnwick(withCommand("-kill", "a.twk", removed)).status, 0);
  const Bytes after = readBytes("a.twk");
  const auto listing = filesUnder(".");

  int points = 0;
  for (long limit = sweep.offset % sweep.step; limit < static_cast<long>(after.size()) + sweep.step;
       limit += sweep.step) {
    writeBytes("a.twk", before);
    const RunResult run =
        runTarnwick(withCommand("-kill", "a.twk", removed), RunOptions().limitFileSize(limit));
    ++points;
    SCOPED_TRACE(std::string(sweep.label) + ", limit " + std::to_string(limit));
    ASSERT_TRUE(ranCommand(run)) << run.output << run.errors;
    EXPECT_EQ(filesUnder("."), listing) << "a temporary file was left behind";
    if (limit >= static_cast<long>(after.size())) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(readBytes("a.twk"), after);
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, fatal("Unable to write temporary file!"))) << run.output;
    EXPECT_EQ(readBytes("a.twk"), before);
  }
  std::printf("%s: %d file-size limits\n", sweep.label, points);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, DiskFull,
    ::testing::Values(
        Sweep{"every 4 KiB", {70000, 150000, 9000, 0, 90000, 40000}, 4096, 0, 4096},
        Sweep{"every 4 KiB, inside blocks", {70000, 150000, 9000, 0, 90000, 40000}, 4096, 2051, 4},
        Sweep{"small archive, every byte", {1, 40, 0, 300, 7}, 1, 0, 4}),
    [](const auto& param) { return std::to_string(param.index); });

// A real full file system: the same runs on a tmpfs of stepped size, made in
// a private mount namespace. The archive and a listing are copied out
// before the namespace (and the tmpfs) goes away.
class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult probe = runTarnwick(
        {}, RunOptions().under(inPrivateMounts("mount -t tmpfs -o size=64k tmpfs /mnt")));
    if (probe.status != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here: " << probe.errors;
    }
    fs::create_directory("full");
  }

  // Runs args inside a tmpfs of `kib` KiB holding copies of the files in
  // `inputs/`; the archive comes back as result.twk, the tmpfs's file names
  // as listing.
  RunResult runOnTmpfs(long kib, const std::vector<std::string>& args) {
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(kib) +
        "k tmpfs full || exit 99; cp -p inputs/* full/ || exit 98; cd full; "
        "\"$0\" \"$@\"; status=$?; cp a.twk ../result.twk; ls -A > ../listing; exit $status";
    return runTarnwick(args, RunOptions().under(inPrivateMounts(script)));
  }

  test::TempDir dir_;
};

std::string listingOf(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : std::set<std::string>(names.begin(), names.end()))
    text += name + "\n";
  return text;
}

TEST_F(FullFileSystem, AddAndRemovalOnEveryFillLevel) {
  fs::create_directory("inputs");
  fs::current_path("inputs");
  writeSettings(0, 4096, 4096);
  std::vector<std::string> names;
  for (unsigned i = 0; i < 4; ++i) {
    names.push_back("s" + std::to_string(i));
    writeBytes(names.back(), textContent(20000 + 15000 * i, i + 7));
  }
  writeBytes("base", textContent(5000, 3));
  ASSERT_EQ(runTarnwick({"-add", "a.twk", "base"}).status, 0);
  const Bytes before = readBytes("a.twk");
  ASSERT_EQ(runTarnwick(withCommand("-add", "full.twk", {"base"})).status, 0);
  ASSERT_EQ(runTarnwick(withCommand("-add", "full.twk", names)).status, 0);
  const Bytes after = readBytes("full.twk");
  fs::remove("full.twk");
  const auto entries = storedEntries(after);
  fs::current_path("..");
  std::vector<std::string> inputNames = names;
  inputNames.insert(inputNames.end(), {"base", "a.twk", "Tarnwick.cfg"});

  std::uintmax_t inputBytes = 0;
  for (const auto& entry : fs::directory_iterator("inputs"))
    inputBytes += entry.file_size();
  const long firstKib = static_cast<long>(inputBytes / 1024);
  int points = 0;
  for (long kib = firstKib; kib < firstKib + static_cast<long>(after.size() / 1024) + 24;
       kib += 4) {
    SCOPED_TRACE("add on a tmpfs of " + std::to_string(kib) + " KiB");
    const RunResult run = runOnTmpfs(kib, withCommand("-add", "a.twk", names));
    ASSERT_TRUE(ranCommand(run)) << run.output << run.errors;
    if (run.status == 98) continue;  // too small for the inputs themselves
    ASSERT_NE(run.status, 99) << run.errors;
    ++points;
    EXPECT_EQ(test::readText("listing"), listingOf(inputNames));
    if (run.status == 0) {
      EXPECT_EQ(readBytes("result.twk"), after);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, kFatalMark)) << run.output;
    const std::size_t completed = countOf(run.output, kPackingComplete);
    ASSERT_LT(completed, names.size());
    EXPECT_EQ(readBytes("result.twk"), prefix(after, entries[completed].nextOffset));
  }

  // Removal: the full archive is the input; the temporary copy needs room.
  writeBytes("inputs/a.twk", after);
  inputBytes += after.size() - before.size();
  const long removalKib = static_cast<long>(inputBytes / 1024);
  for (long kib = removalKib; kib < removalKib + static_cast<long>(after.size() / 1024) + 24;
       kib += 4) {
    SCOPED_TRACE("removal on a tmpfs of " + std::to_string(kib) + " KiB");
    const RunResult run = runOnTmpfs(kib, {"-kill", "a.twk", "s0"});
    ASSERT_TRUE(ranCommand(run)) << run.output << run.errors;
    if (run.status == 98) continue;  // too small for the inputs themselves
    ASSERT_NE(run.status, 99) << run.errors;
    ++points;
    EXPECT_EQ(test::readText("listing"), listingOf(inputNames)) << "temporary file left behind";
    if (run.status == 0) {
      EXPECT_EQ(storedEntries(readBytes("result.twk")).size(), entries.size() - 1);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, kFatalMark)) << run.output;
    EXPECT_EQ(readBytes("result.twk"), after);
  }
  std::printf("tmpfs fill levels: %d\n", points);
}

}  // namespace
}  // namespace tarnwick::fault
