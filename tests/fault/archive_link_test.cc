// A symbolic link as the archive path: every command works on the file the
// link names, and the link stays a link. A removal rewrites that file
// beside itself and keeps its mode, and its owner and group where the
// process may give them; a dangling link is never created through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

struct LinkedCommand {
  const char* label;
  std::vector<std::string> args;  // "@" stands for the archive path
  std::string output;             // expected console text
  std::vector<std::string> entriesAfter;
};

const LinkedCommand kCommands[] = {
    {"add", {"-add", "@", "z"}, "\nReading Complete.\nPacking Complete.", {"x", "y", "z"}},
    {"removal", {"-kill", "@", "x"}, "\nSkipping: x\nProcesing: y", {"y"}},
    {"test", {"-test", "@"}, "\nTesting: [x]...Ok!\nTesting: [y]...Ok!", {"x", "y"}},
    {"listing", {"-info", "@"}, "", {"x", "y"}},
    {"extraction", {"-extract", "@", "y"}, "\nUnpacking: [y]", {"x", "y"}},
};

// The ways a link can lead to the archive.
struct LinkShape {
  const char* label;
  std::string linkPath;                                    // what the command is given
  std::vector<std::pair<std::string, std::string>> links;  // link, target
};

const LinkShape kShapes[] = {
    {"link beside", "link.twk", {{"link.twk", "store/a.twk"}}},
    {"link to a link", "link.twk", {{"link.twk", "other.twk"}, {"other.twk", "store/a.twk"}}},
    {"link in another directory", "sub/l.twk", {{"sub/l.twk", "../store/a.twk"}}},
};

struct Case {
  LinkedCommand command;
  LinkShape shape;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.command.label << ", " << c.shape.label;
}

class ArchiveLink : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    writeSettings(0, 4096, 4096);
    fs::create_directories("store");
    fs::create_directories("sub");
    writeBytes("x", textContent(20000, 1));
    writeBytes("y", textContent(15000, 2));
    writeBytes("z", textContent(10000, 3));
    ASSERT_EQ(runTarnwick({"-add", "store/a.twk", "x", "y"}).status, 0);
  }
  test::TempDir dir_;
};

TEST_P(ArchiveLink, CommandWorksOnTheLinkedFile) {
  const Case& c = GetParam();
  for (const auto& [link, target] : c.shape.links) {
    fs::create_symlink(target, link);
  }
  ASSERT_EQ(chmod("store/a.twk", 0640), 0);
  const bool mayGiveOwners = geteuid() == 0;
  if (mayGiveOwners) {
    ASSERT_EQ(chown("store/a.twk", 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat("store/a.twk", &before), 0);

  std::vector<std::string> args = c.command.args;
  for (auto& arg : args) {
    if (arg == "@") arg = c.shape.linkPath;
  }
  const RunResult run = runTarnwick(args, RunOptions().in("."));
  EXPECT_EQ(run.status, 0) << run.output;
  if (!c.command.output.empty()) {
    EXPECT_TRUE(run.output.ends_with(c.command.output)) << run.output;
  }

  for (const auto& [link, target] : c.shape.links) {
    EXPECT_TRUE(fs::is_symlink(link)) << link << " was replaced";
    EXPECT_EQ(fs::read_symlink(link).string(), target);
  }
  std::vector<std::string> names;
  for (const StoredEntry& entry : storedEntries(readBytes("store/a.twk")))
    names.push_back(entry.name);
  EXPECT_EQ(names, c.command.entriesAfter);
  EXPECT_TRUE(temporaryFiles(".").empty());
  struct stat after {};
  ASSERT_EQ(stat("store/a.twk", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (mayGiveOwners) {
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  EXPECT_EQ(runTarnwick({"-test", "store/a.twk"}).status, 0);
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const LinkedCommand& command : kCommands) {
    for (const LinkShape& shape : kShapes) {
      cases.push_back({command, shape});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, ArchiveLink, ::testing::ValuesIn(allCases()),
                         [](const auto& param) { return std::to_string(param.index); });

TEST(DanglingArchiveLink, IsNeverCreatedThrough) {
  test::TempDir dir;
  writeSettings(0, 4096, 4096);
  writeBytes("x", textContent(2000, 1));
  fs::create_symlink("store/a.twk", "link.twk");
  const RunResult run = runTarnwick({"-add", "link.twk", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, fatal("Unable to write to Archive file!"));
  EXPECT_FALSE(fs::exists("store"));
  EXPECT_TRUE(fs::is_symlink("link.twk"));
}

// As an ordinary user, a removal through a link rewrites the linked file
// even where its group is one the user may not give: the new file keeps the
// mode and the user's own group, and nothing is left behind.
class ArchiveLinkAsUser : public UserEnvironment {};

TEST_F(ArchiveLinkAsUser, RemovalKeepsWhatTheUserMayGive) {
  if (!asRoot()) GTEST_SKIP() << "needs root to give the archive a group its user is not in";
  writeUserFile("Tarnwick.cfg", std::string("\0\0\0\0\0\x10\0\0\0\x10\0\0", 12));
  writeUserFile("x", textContent(20000, 1));
  writeUserFile("y", textContent(15000, 2));
  ASSERT_EQ(run({"-add", "a.twk", "x", "y"}).status, 0);
  fs::create_symlink("a.twk", "link.twk");
  ASSERT_EQ(chown("a.twk", kNobody, 0), 0);
  ASSERT_EQ(chmod("a.twk", 0640), 0);
  const RunResult removal = run({"-kill", "link.twk", "x"});
  EXPECT_EQ(removal.status, 0) << removal.output;
  EXPECT_TRUE(fs::is_symlink("link.twk"));
  struct stat after {};
  ASSERT_EQ(stat("a.twk", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNobody);
  EXPECT_TRUE(temporaryFiles(".").empty());
  EXPECT_EQ(run({"-test", "a.twk"}).output, "\nTesting: [y]...Ok!");
}

}  // namespace
}  // namespace tarnwick::fault
