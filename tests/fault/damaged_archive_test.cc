// Archives nobody should trust: stored names that try to leave the current
// directory (or carry control characters, or fill the whole 100 bytes), and
// a healthy three-entry archive cut at every length. Extraction must write
// nothing outside the current directory; a cut archive must never crash or
// hang any command, never report "...Ok!" for an entry whose bytes were
// cut, and never be appended to or rewritten into something worse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/fault_support.h"
#include "support/temp_dir.h"
#include "support/user_environment.h"

namespace tarnwick::fault {
namespace {

const std::string kUnsafe = "Stored path leads outside the current directory!";
const std::string kUnwritable = fatal("Unable to write to file!");
const std::string kCorrupted = fatal("Archive Header currupted!");
const std::string kUnfinishedCut = fatal("Unfinished entry at the end of the archive cut off!");

// Every file below root with its content: what extraction may not change
// outside the current directory.
std::map<std::string, Bytes> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, Bytes> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    files[it->path().string()] =
        it->is_regular_file() && !it->is_symlink() ? readBytes(it->path()) : Bytes{};
  }
  return files;
}

// Payload entry fields made by the program itself, to be stored under any
// name: the description and data do not depend on the name.
test::EntryFields payloadEntry(const Bytes& content) {
  writeBytes("payload", content);
  EXPECT_EQ(runTarnwick({"-add", "payload.twk", "payload"}).status, 0);
  const Bytes archive = readBytes("payload.twk");
  const StoredEntry entry = storedEntries(archive).at(0);
  fs::remove("payload");
  fs::remove("payload.twk");
  test::EntryFields fields;
  fields.fileSize = entry.fileSize;
  fields.cfValue = le32(archive, static_cast<std::size_t>(entry.headerEnd) - 12);
  fields.description = Bytes(archive.begin() + entry.headerEnd, archive.begin() + entry.dataOffset);
  fields.data = Bytes(archive.begin() + entry.dataOffset, archive.begin() + entry.nextOffset);
  return fields;
}

enum class Outcome { refusedUnsafe, unwritable, written };

struct HostileName {
  std::string stored;
  Outcome outcome;
  std::string writtenAs;  // for Outcome::written: the path below the current directory
};

class HostileArchive : public ::testing::Test {
 protected:
  // root/outside/target and root/work/ (the current directory, with a
  // subdirectory "sub").
  void SetUp() override {
    fs::create_directories("outside");
    writeBytes("outside/target", std::string("must stay"));
    fs::create_directories("work/sub");
    fs::current_path("work");
    writeSettings(0, 4096, 4096);
    payload_ = textContent(5000, 77);
    fields_ = payloadEntry(payload_);
  }

  RunResult extractArchiveOf(const std::vector<std::string>& names) {
    test::ArchiveBuilder builder;
    for (const auto& name : names) {
      test::EntryFields entry = fields_;
      entry.name = name;
      builder.addEntry(entry);
    }
    builder.writeTo("hostile.twk");
    return runTarnwick({"-extract", "hostile.twk"});
  }

  test::TempDir dir_;
  Bytes payload_;
  test::EntryFields fields_;
};

TEST_F(HostileArchive, ExtractionWritesNothingOutsideTheCurrentDirectory) {
  const std::string root = dir_.path().string();
  const std::vector<HostileName> cases = {
      {"../x", Outcome::refusedUnsafe, ""},
      {"a/../../x", Outcome::refusedUnsafe, ""},
      {"sub/../../x", Outcome::refusedUnsafe, ""},
      {"./../outside/target", Outcome::refusedUnsafe, ""},
      {"..", Outcome::refusedUnsafe, ""},
      {"sub/..", Outcome::refusedUnsafe, ""},
      {"//../x", Outcome::refusedUnsafe, ""},
      {root + "/outside/target", Outcome::unwritable, ""},  // absolute: made relative
      {root + "/../x", Outcome::refusedUnsafe, ""},
      {"/abs_made_relative", Outcome::written, "abs_made_relative"},
      {"/", Outcome::unwritable, ""},
      {"", Outcome::unwritable, ""},
      {"sub/", Outcome::unwritable, ""},
      {"sub", Outcome::unwritable, ""},          // an existing directory
      {"hostile.twk", Outcome::unwritable, ""},  // the archive being read
      {"sub/inside", Outcome::written, "sub/inside"},
      {"...", Outcome::written, "..."},
      {"..x", Outcome::written, "..x"},
      {"a\\..\\x", Outcome::written, "a\\..\\x"},
      {std::string(100, 'n'), Outcome::written, std::string(100, 'n')},
      {"ctl\x01\x1b[2J\x7f", Outcome::written, "ctl\x01\x1b[2J\x7f"},
      {"new\nline", Outcome::written, "new\nline"},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE("stored name \"" + hostile.stored + "\"");
    const auto outside = snapshot(dir_.path(), dir_.path() / "work");
    const RunResult run = extractArchiveOf({hostile.stored});
    ASSERT_TRUE(ranCommand(run)) << run.output;
    EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside);
    const std::string unpacking = "\nUnpacking: [" + hostile.stored + "]";
    switch (hostile.outcome) {
      case Outcome::refusedUnsafe:
        EXPECT_EQ(run.output, unpacking + fatalAbout(hostile.stored, kUnsafe));
        EXPECT_EQ(run.status, 1);
        break;
      case Outcome::unwritable:
        EXPECT_EQ(run.output, unpacking + kUnwritable);
        EXPECT_EQ(run.status, 1);
        break;
      case Outcome::written:
        EXPECT_EQ(run.output, unpacking);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(readBytes(hostile.writtenAs), payload_);
        fs::remove(hostile.writtenAs);
        break;
    }
    EXPECT_EQ(storedEntries(readBytes("hostile.twk")).size(), 1u) << "the archive was changed";
  }

  // All of them in one archive, extracted in one command.
  std::vector<std::string> all;
  for (const auto& hostile : cases)
    all.push_back(hostile.stored);
  const auto outside = snapshot(dir_.path(), dir_.path() / "work");
  const RunResult run = extractArchiveOf(all);
  ASSERT_TRUE(ranCommand(run));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside);
}

// A symbolic link already present at the output path is replaced by the
// extracted file, never written through.
TEST_F(HostileArchive, ExistingLinkAtTheOutputPathIsReplacedNotFollowed) {
  ASSERT_EQ(symlink((dir_.path() / "outside/target").c_str(), "sym"), 0);
  const auto outside = snapshot(dir_.path(), dir_.path() / "work");
  const RunResult run = extractArchiveOf({"sym"});
  EXPECT_EQ(run.output, "\nUnpacking: [sym]");
  EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside);
  EXPECT_FALSE(fs::is_symlink("sym"));
  EXPECT_EQ(readBytes("sym"), payload_);
}

// A hard link already present at the output path, to a file outside the
// current directory: the extracted file takes the name's place, and the
// file outside keeps its content. At the top and in a subdirectory (whose
// handle a second entry there shares), in one command.
TEST_F(HostileArchive, ExistingHardLinkAtTheOutputPathIsReplacedNotWrittenInto) {
  const fs::path target = dir_.path() / "outside/target";
  fs::create_hard_link(target, "hard");
  fs::create_hard_link(target, "sub/hard");
  const auto outside = snapshot(dir_.path(), dir_.path() / "work");
  const RunResult run = extractArchiveOf({"hard", "sub/hard", "sub/new"});
  EXPECT_EQ(run.output, "\nUnpacking: [hard]\nUnpacking: [sub/hard]\nUnpacking: [sub/new]");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside);
  EXPECT_EQ(fs::hard_link_count(target), 1u);
  for (const char* name : {"hard", "sub/hard", "sub/new"})
    EXPECT_EQ(readBytes(name), payload_) << name;
}

// Where the kernel has no call that resolves a path beneath a directory
// (here made to fail as on an older kernel), the directories are opened one
// by one, still without following a link.
TEST_F(HostileArchive, WithoutTheBeneathCallDirectoriesAreWalkedWithoutLinks) {
#ifdef TARNWICK_SANITIZED
  GTEST_SKIP() << "runs under strace, which the sanitizer runtime does not allow";
#endif
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(symlink((dir_.path() / "outside").c_str(), "link"), 0);
  const auto outside = snapshot(dir_.path(), dir_.path() / "work");
  test::ArchiveBuilder builder;
  for (const char* name : {"link/target", "sub/y"}) {
    test::EntryFields entry = fields_;
    entry.name = name;
    builder.addEntry(entry);
  }
  builder.writeTo("hostile.twk");
  const RunResult run = runTarnwick({"-extract", "hostile.twk"},
                                    RunOptions().under({"strace", "-qq", "-o", "/dev/null", "-e",
                                                        "inject=openat2:error=ENOSYS"}));
  EXPECT_EQ(run.output, "\nUnpacking: [link/target]" + kUnwritable + "\nUnpacking: [sub/y]");
  EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside);
  EXPECT_EQ(readBytes("sub/y"), payload_);
}

// An entry stored under the archive's own name, or under a hard link to
// it, would replace the archive being read: it is refused and the archive
// keeps its bytes and its name.
TEST_F(HostileArchive, OutputThatIsTheArchiveItselfIsRefused) {
  test::ArchiveBuilder builder;
  for (const char* name : {"hostile.twk", "alias"}) {
    test::EntryFields entry = fields_;
    entry.name = name;
    builder.addEntry(entry);
  }
  builder.writeTo("hostile.twk");
  fs::create_hard_link("hostile.twk", "alias");
  const RunResult run = runTarnwick({"-extract", "hostile.twk"});
  EXPECT_EQ(run.output,
            "\nUnpacking: [hostile.twk]" + kUnwritable + "\nUnpacking: [alias]" + kUnwritable);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readBytes("hostile.twk"), builder.bytes());
  EXPECT_EQ(fs::hard_link_count("hostile.twk"), 2u);
}

// A symbolic link to a directory outside, sitting in the current directory
// as a path component: "link/x" is opened through it.
TEST_F(HostileArchive, LinkedDirectoryComponentIsNotFollowedOutside) {
  ASSERT_EQ(symlink((dir_.path() / "outside").c_str(), "link"), 0);
  const auto outside = snapshot(dir_.path(), dir_.path() / "work");
  const RunResult run = extractArchiveOf({"link/x", "link/target"});
  EXPECT_EQ(snapshot(dir_.path(), dir_.path() / "work"), outside) << run.output;
}

// The three-entry archive cut at every length. Each cut costs four runs of
// the program (one per command), so the cuts are shared out among a few
// workers, each with a directory of its own; every cut is still checked.
class TruncatedArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSettings(0, 4, 4);  // 16-byte buffers: partial output is visible
    for (unsigned i = 0; i < 3; ++i) {
      names_.push_back("f" + std::to_string(i));
      contents_.push_back(textContent(i == 1 ? 40 : 500 + 300 * i, 30 + i));
      writeBytes(names_.back(), contents_.back());
    }
    ASSERT_EQ(runTarnwick({"-add", "whole.twk", "f0", "f1", "f2"}).status, 0);
    whole_ = readBytes("whole.twk");
    entries_ = storedEntries(whole_);
    ASSERT_EQ(entries_.size(), 3u);
  }

  // What the scan of a cut sees: entries up to the first one cut; none at
  // all when the cut falls inside a header (before the first description
  // byte).
  struct Cut {
    std::int64_t length = 0;
    Bytes bytes = {};
    bool corrupted = false;
    bool boundary = false;  // at an entry's start or the end: nothing is cut
    std::vector<std::size_t> listed = {};
    // Where the header the cut falls in begins; -1 when it falls in none.
    std::int64_t unfinishedHeaderAt = -1;
  };

  Cut cutAt(std::int64_t length) const {
    Cut cut{.length = length, .bytes = prefix(whole_, length)};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (length == entries_[i].start) cut.boundary = true;
      if (length <= entries_[i].start) break;
      if (length <= entries_[i].headerEnd) {
        cut.corrupted = true;
        cut.unfinishedHeaderAt = entries_[i].start;
        cut.listed.clear();
        break;
      }
      cut.listed.push_back(i);
      if (length < entries_[i].nextOffset) break;
    }
    cut.boundary = cut.boundary || length == static_cast<std::int64_t>(whole_.size());
    return cut;
  }

  // A worker's directory: the settings, the sources' names and a file to add.
  static void prepareWorkspace(const fs::path& dir) {
    fs::create_directory(dir);
    fs::copy_file("Tarnwick.cfg", dir / "Tarnwick.cfg");
    writeBytes(dir / "new", std::string("new entry"));
  }

  // Every command on one cut, run in `dir`.
  void checkCut(const Cut& cut, const fs::path& dir) const {
    const auto complete = [&](std::size_t i) { return entries_[i].nextOffset <= cut.length; };
    const fs::path archive = dir / "a.twk";
    const RunOptions inDir = RunOptions().in(dir.string()).timeout(20);

    writeBytes(archive, cut.bytes);
    const RunResult test = runTarnwick({"-test", "a.twk"}, inDir);
    ASSERT_TRUE(ranCommand(test)) << test.output;
    EXPECT_EQ(test.status, cut.boundary ? 0 : 1) << test.output;
    EXPECT_EQ(contains(test.output, fatal("Archive Header currupted!")), cut.corrupted)
        << test.output;
    for (const std::size_t i : cut.listed) {
      const std::string line = "\nTesting: [" + names_[i] + "]" + std::string(kOk);
      EXPECT_EQ(contains(test.output, line), complete(i)) << test.output;
    }
    EXPECT_EQ(countOf(test.output, kOk), static_cast<std::size_t>(std::count_if(
                                             cut.listed.begin(), cut.listed.end(), complete)));

    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    const RunResult extract =
        runTarnwick({"-extract", "../a.twk"}, RunOptions(inDir).in(out.string()));
    ASSERT_TRUE(ranCommand(extract)) << extract.output;
    EXPECT_EQ(extract.status, cut.boundary ? 0 : 1) << extract.output;
    for (const std::size_t i : cut.listed) {
      const fs::path file = out / names_[i];
      if (complete(i)) {
        EXPECT_EQ(readBytes(file), contents_[i]) << names_[i];
      } else if (fs::exists(file) && cut.length >= entries_[i].dataOffset) {
        const Bytes partial = readBytes(file);
        EXPECT_EQ(partial.size() % 16, 0u);
        EXPECT_EQ(partial, prefix(contents_[i], static_cast<std::int64_t>(partial.size())));
      }
    }

    // Removal of the first entry copies the others: a cut one among them
    // stops it, and the archive stays as it was. A cut inside a header is
    // cut back to where that header begins, and the removal goes on over
    // the complete entries before it, as it would on that shorter archive.
    const bool keptAllComplete = !cut.corrupted && !cut.listed.empty() &&
                                 std::all_of(cut.listed.begin() + 1, cut.listed.end(), complete);
    Bytes repaired;
    if (cut.unfinishedHeaderAt >= 0) {
      writeBytes(dir / "b.twk", prefix(whole_, cut.unfinishedHeaderAt));
      (void)runTarnwick({"-kill", "b.twk", "f0"}, inDir);
      repaired = readBytes(dir / "b.twk");
    }
    writeBytes(archive, cut.bytes);
    const RunResult removal = runTarnwick({"-kill", "a.twk", "f0"}, inDir);
    ASSERT_TRUE(ranCommand(removal)) << removal.output;
    EXPECT_EQ(removal.status, keptAllComplete ? 0 : 1) << removal.output;
    EXPECT_EQ(contains(removal.output, kUnfinishedCut), cut.unfinishedHeaderAt >= 0)
        << removal.output;
    if (cut.unfinishedHeaderAt >= 0) {
      EXPECT_EQ(readBytes(archive), repaired);
    } else if (!keptAllComplete) {
      EXPECT_EQ(readBytes(archive), cut.bytes);
    }
    EXPECT_TRUE(temporaryFiles(dir).empty());

    // Appending after a cut entry would hide the new entry from every scan.
    writeBytes(archive, cut.bytes);
    const RunResult add = runTarnwick({"-add", "a.twk", "new"}, inDir);
    ASSERT_TRUE(ranCommand(add)) << add.output;
    EXPECT_EQ(add.status, cut.boundary ? 0 : 1) << add.output;
    const Bytes afterAdd = readBytes(archive);
    if (cut.boundary) {
      EXPECT_EQ(prefix(afterAdd, cut.length), cut.bytes);
      EXPECT_EQ(storedEntries(afterAdd).size(), cut.listed.size() + 1);
    } else {
      EXPECT_EQ(afterAdd, cut.bytes);
    }
  }

  test::TempDir dir_;
  std::vector<std::string> names_;
  std::vector<Bytes> contents_;
  Bytes whole_;
  std::vector<StoredEntry> entries_;
};

TEST_F(TruncatedArchive, EveryCutIsReportedAndNothingCutTestsOk) {
  constexpr int kWorkers = 4;
  const auto lengths = static_cast<std::int64_t>(whole_.size()) + 1;
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    const fs::path dir = dir_.path() / ("worker" + std::to_string(worker));
    prepareWorkspace(dir);
    workers.emplace_back([this, worker, dir, lengths] {
      for (std::int64_t length = worker; length < lengths && !HasFatalFailure();
           length += kWorkers) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole_.size()));
        checkCut(cutAt(length), dir);
      }
    });
  }
  for (auto& worker : workers)
    worker.join();
}

// The last header cut at every byte, as a kill or a power cut during an add
// leaves it, with the rest of the file missing or zero-filled: "-kill" says
// the archive is damaged, cuts that header off, says so, and removes the
// named entry from the complete ones. Where the zeros happen to complete
// the header (its high offset bytes are zero anyway), that entry ends at its
// next offset like any other: when the zeros reach past it, what lies after
// is the unfinished tail and is cut; when they do not, the entry is cut
// short and the archive stays as it is.
TEST_F(TruncatedArchive, KillCutsAnUnfinishedLastHeaderOff) {
  const StoredEntry& last = entries_.back();
  const Bytes complete = prefix(whole_, last.start);
  writeBytes("b.twk", complete);
  ASSERT_EQ(runTarnwick({"-kill", "b.twk", "f1"}).status, 0);
  const Bytes withoutF1 = readBytes("b.twk");
  const auto killF1 = [](const Bytes& archive) {
    writeBytes("b.twk", archive);
    (void)runTarnwick({"-kill", "b.twk", "f1"});
    return readBytes("b.twk");
  };
  int repairs = 0;
  for (std::int64_t cut = last.start; cut <= last.headerEnd; ++cut) {
    for (const std::size_t zeros : {0, 300, 9000}) {
      SCOPED_TRACE(std::to_string(zeros) + " zero bytes from " + std::to_string(cut));
      Bytes damaged = prefix(whole_, cut);
      damaged.resize(damaged.size() + zeros, 0);
      if (damaged.size() == complete.size()) continue;  // not damaged at all
      writeBytes("a.twk", damaged);
      // The zeros complete the header when the bytes they stand for were
      // zeros anyway.
      const bool headerBroken =
          zeros == 0 || std::any_of(whole_.begin() + cut, whole_.begin() + last.headerEnd,
                                    [](std::uint8_t byte) { return byte != 0; });
      if (headerBroken) {
        // Reading commands show the damage as before.
        EXPECT_EQ(runTarnwick({"-info", "a.twk"}).output,
                  kCorrupted + "\n<---------------------File list:------------------------>");
      }
      const RunResult run = runTarnwick({"-kill", "a.twk", "f1", "gone"});
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(temporaryFiles(".").empty());
      if (!headerBroken) {
        const bool tailAfterEntry = damaged.size() > static_cast<std::size_t>(last.nextOffset);
        EXPECT_EQ(contains(run.output, kUnfinishedCut), tailAfterEntry) << run.output;
        EXPECT_EQ(readBytes("a.twk"),
                  tailAfterEntry ? killF1(prefix(damaged, last.nextOffset)) : damaged);
        continue;
      }
      ++repairs;
      EXPECT_EQ(run.output, kCorrupted + kUnfinishedCut +
                                "Not found in archive folder! - aborting...\nProcesing: "
                                "f0\nSkipping: f1");
      EXPECT_EQ(readBytes("a.twk"), withoutF1);
    }
  }
  EXPECT_GT(repairs, 2 * (last.headerEnd - last.start));
  // A byte after the zeros: not an unfinished header.
  Bytes damaged = prefix(whole_, last.start + 3);
  damaged.resize(damaged.size() + 200, 0);
  damaged.push_back(1);
  writeBytes("a.twk", damaged);
  const RunResult run = runTarnwick({"-kill", "a.twk", "f1"});
  EXPECT_EQ(run.output, kCorrupted + "Not found in archive folder! - aborting...");
  EXPECT_EQ(readBytes("a.twk"), damaged);
}

// What a power cut during an add can leave: a run of zero bytes after the
// last complete entry. That entry ends at its next offset whatever its last
// bytes are, zeros included (an empty file's description, and about one
// packed stream in five, end in 0x00), so only the zeros after it are cut.
class ZeroFilledTail : public UserEnvironment {
 protected:
  static constexpr std::size_t kZeros = 4096;

  // The archive of first and then second, and what -kill of "first" makes
  // of it; both end in a zero byte, as the repair must not mind.
  void SetUpArchive(std::string_view secondContent) {
    writeSettings(0, 4096, 4096);
    fs::remove("a.twk");
    writeUserFile("first", std::string_view("abcdefgh"));
    writeUserFile("second", secondContent);
    ASSERT_EQ(run({"-add", "a.twk", "first", "second"}).status, 0);
    clean_ = readBytes("a.twk");
    ASSERT_EQ(clean_.back(), 0);
    ASSERT_EQ(run({"-kill", "a.twk", "first"}).status, 0);
    withoutFirst_ = readBytes("a.twk");
    Bytes damaged = clean_;
    damaged.resize(damaged.size() + kZeros, 0);
    writeUserFile("a.twk", damaged);
  }

  Bytes clean_;
  Bytes withoutFirst_;
};

TEST_F(ZeroFilledTail, KillCutsTheZerosWhateverTheLastEntryEndsWith) {
  for (const std::string_view second : {std::string_view("12345678"), std::string_view("")}) {
    SCOPED_TRACE("second entry of " + std::to_string(second.size()) + " bytes");
    SetUpArchive(second);
    const RunResult kill = run({"-kill", "a.twk", "first"});
    EXPECT_EQ(kill.status, 1);
    EXPECT_EQ(kill.output, kCorrupted + kUnfinishedCut + "\nSkipping: first\nProcesing: second");
    EXPECT_EQ(readBytes("a.twk"), withoutFirst_);
    const RunResult test = run({"-test", "a.twk"});
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_TRUE(temporaryFiles(".").empty());
  }
}

// The cut needs to write the archive: where it cannot, the command says so
// and stops, rather than look names up in an archive it could not read.
TEST_F(ZeroFilledTail, FailedCutSaysSoAndStops) {
  SetUpArchive("12345678");
  const Bytes damaged = readBytes("a.twk");
  fs::permissions("a.twk", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunResult kill = run({"-kill", "a.twk", "first"});
  ASSERT_NE(kill.status, 125) << "could not run as an ordinary user";
  EXPECT_EQ(kill.status, 1);
  EXPECT_EQ(kill.output, kCorrupted + fatal("Unable to write to Archive file!"));
  EXPECT_EQ(readBytes("a.twk"), damaged);
  EXPECT_TRUE(temporaryFiles(".").empty());
}

}  // namespace
}  // namespace tarnwick::fault
