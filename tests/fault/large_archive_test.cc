// An add killed part-way on an archive larger than 757 935 405 bytes, the
// value the four bytes "----" read as. The archive is built once, sparse: a
// first entry of a single stored byte whose packed data is 760 MiB of
// zeros (a single-symbol code decodes any bits as that byte). The add is
// killed as it writes its data, so its header is on disk and its data is
// not. The header must already hold the real next offset: the scan then
// sees a last entry that ends beyond the file (listed, refused by "-add",
// removed by "-kill"), and never an offset inside the archive's own data,
// which would hide every entry.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/traced_run.h"

namespace tarnwick::fault {
namespace {

constexpr std::int64_t kPlaceholderOffset = 0x2D2D2D2D;
constexpr std::int64_t kBigData = std::int64_t{760} << 20;
// The rewritten archive of a removal is a plain copy: room for it, the
// sparse original's blocks and some spare.
constexpr std::uint64_t kSpaceNeeded = std::uint64_t{2} << 30;

std::uint64_t freeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// "<big>", file size 1, the CF value of "a", the offsets, the
// single-symbol description of 'a', then kBigData zero bytes left as a hole.
void writeBigArchive(const std::string& path) {
  constexpr std::int64_t kDataOffset = 1 + 3 + 1 + 16 + 2;
  Bytes header = {'<', 'b', 'i', 'g', '>'};
  for (const std::uint32_t field : {1u, 0x13C62D80u, static_cast<std::uint32_t>(kDataOffset),
                                    static_cast<std::uint32_t>(kDataOffset + kBigData)}) {
    for (int shift = 0; shift < 32; shift += 8)
      header.push_back(static_cast<std::uint8_t>(field >> shift));
  }
  header.insert(header.end(), {0x86, 0x01});  // "0 1" and the value 0x61
  writeBytes(path, header);
  ASSERT_EQ(truncate(path.c_str(), kDataOffset + kBigData), 0);
}

TEST(LargeArchive, AddKilledPartWayLeavesAnEntryCutShortNotAHiddenArchive) {
  TARNWICK_SKIP_UNLESS_TRACING_PERMITTED();
  test::TempDir dir;
  if (freeBytes(".") < kSpaceNeeded) GTEST_SKIP() << "needs 2 GiB of free space in " << dir.path();
  writeSettings(0, 1024, 1024);
  writeBigArchive("big.twk");
  const std::int64_t bigLength = static_cast<std::int64_t>(fs::file_size("big.twk"));
  ASSERT_GT(bigLength, kPlaceholderOffset);
  const RunResult first = runTarnwick({"-test", "big.twk"});
  ASSERT_EQ(first.output, "\nTesting: [big]...Ok!") << first.status << " " << first.errors;
  writeBytes("src", textContent(2 << 20, 5));

  // The header a completed add writes, for comparison.
  ASSERT_EQ(runTarnwick({"-add", "big.twk", "src"}).status, 0);
  const std::vector<StoredEntry> complete = storedEntries(readBytes("big.twk"));
  ASSERT_EQ(complete.size(), 2u);
  const StoredEntry& added = complete[1];
  ASSERT_EQ(added.start, bigLength);
  ASSERT_EQ(truncate("big.twk", bigLength), 0);

  const TracedResult killed =
      runStoppedAt({"-add", "big.twk", "src"}, "", {SYS_write, "/big.twk", 10},
                   [](pid_t pid) { kill(pid, SIGKILL); });
  ASSERT_TRUE(killed.stopped) << "the add never wrote its data";
  ASSERT_EQ(killed.run.status, 128 + SIGKILL);
  const std::int64_t cutLength = static_cast<std::int64_t>(fs::file_size("big.twk"));
  ASSERT_GT(cutLength, added.headerEnd);
  ASSERT_LT(cutLength, added.nextOffset);
  const std::vector<StoredEntry> cut = storedEntries(readBytes("big.twk"));
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].dataOffset, added.dataOffset);
  EXPECT_EQ(cut[1].nextOffset, added.nextOffset) << "the header did not hold its real end";

  const RunResult listing = runTarnwick({"-info", "big.twk"});
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_TRUE(contains(listing.output, "\nbig Size: 1 ")) << listing.output;
  EXPECT_TRUE(contains(listing.output, "\nsrc Size: ")) << listing.output;
  const RunResult refused = runTarnwick({"-add", "big.twk", "x"});
  EXPECT_EQ(refused.output, fatal("Archive is damaged, nothing added!"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size("big.twk")), cutLength);

  const RunResult repaired = runTarnwick({"-kill", "big.twk", "src"}, RunOptions().timeout(600));
  EXPECT_EQ(repaired.status, 0) << repaired.output;
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size("big.twk")), bigLength);
  EXPECT_EQ(runTarnwick({"-add", "big.twk", "src"}).status, 0);
  EXPECT_EQ(runTarnwick({"-test", "big.twk"}).output,
            "\nTesting: [big]...Ok!\nTesting: [src]...Ok!");
}

}  // namespace
}  // namespace tarnwick::fault
