// Fixtures shared by the fault tests: generated source files, a reader for
// the layout of healthy archives (to know where each entry starts and ends,
// so a damaged run can be judged byte for byte), and small helpers over
// directory listings. The runner, console text and settings file come from
// the shared test support and are named here for the fault tests.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/console_text.h"
#include "support/files.h"
#include "support/process.h"
#include "support/settings_file.h"

namespace tarnwick::fault {

using test::Bytes;
using test::readBytes;
using test::writeBytes;
namespace fs = std::filesystem;

using test::binaryPath;
using test::RunOptions;
using test::RunResult;
using test::runTarnwick;
using test::sendSignal;

using test::contains;
using test::countOf;
using test::fatal;
using test::fatalAbout;
using test::kFatalMark;
using test::kOk;
using test::kPackingComplete;

using test::settingsBytes;
using test::writeSettings;

// Long runs (the full sweeps) only when TARNWICK_FAULT_LONG is set.
inline bool longRuns() {
  const char* value = std::getenv("TARNWICK_FAULT_LONG");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// Text-like bytes of a skewed alphabet, different for every seed, so each
// file gets a tree of its own and packs to roughly half its size.
inline Bytes textContent(std::size_t size, unsigned seed) {
  static constexpr std::string_view kWords[] = {"the ",   "archive ", "of ", "Huffman ",
                                                "code\n", "tree ",    "a ",  "entry, ",
                                                "bits ",  "Zq9#",     "\t",  "data. "};
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    const auto& word = kWords[random() % (seed % 5 + 7)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(size);
  return bytes;
}

struct StoredEntry {
  std::string name;
  std::int64_t start = 0;
  std::int64_t headerEnd = 0;  // just past the 16 bytes of fields
  std::int64_t dataOffset = 0;
  std::int64_t nextOffset = 0;
  std::int32_t fileSize = 0;
};

inline std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The entries of an archive the program wrote itself.
inline std::vector<StoredEntry> storedEntries(const Bytes& archive) {
  std::vector<StoredEntry> entries;
  std::size_t at = 0;
  while (at < archive.size()) {
    StoredEntry entry;
    entry.start = static_cast<std::int64_t>(at);
    const auto close = std::find(archive.begin() + static_cast<std::ptrdiff_t>(at), archive.end(),
                                 static_cast<std::uint8_t>('>'));
    const auto closeAt = static_cast<std::size_t>(close - archive.begin());
    if (archive[at] != '<' || closeAt + 17 > archive.size()) break;
    entry.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at) + 1, close);
    entry.fileSize = static_cast<std::int32_t>(le32(archive, closeAt + 1));
    entry.dataOffset = le32(archive, closeAt + 9);
    entry.nextOffset = le32(archive, closeAt + 13);
    entry.headerEnd = static_cast<std::int64_t>(closeAt) + 17;
    entries.push_back(entry);
    at = static_cast<std::size_t>(entry.nextOffset);
  }
  return entries;
}

inline Bytes prefix(const Bytes& bytes, std::int64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + length);
}

// Names of everything below dir, relative and sorted.
inline std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error))
    names.push_back(fs::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary files the program makes beside an archive (".<name>.XXXXXX.tmp")
// and beside an extracted file (".<name>.XXXXXX.part").
inline std::vector<std::string> temporaryFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& name : filesUnder(dir)) {
    if ((name.size() > 4 && name.ends_with(".tmp")) || name.ends_with(".part"))
      found.push_back(name);
  }
  return found;
}

// The state letter of /proc/<pid>/stat: 'T' stopped, 't' stopped by a
// tracer, 'Z' ended and not yet reaped; 0 when there is no such process.
inline char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

// Polls condition until it holds, for 30 s at most.
inline void waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The size of the temporary file a running removal or extraction has open
// in directory, nameless ("#<inode> (deleted)" in /proc) or named
// ".<name>.XXXXXX.tmp" (".part" for an extraction);
// -1 while process pid has none open (or has ended). Files elsewhere (a
// tmpfile() of the test process, inherited before exec) do not count.
inline long long openTemporarySize(pid_t pid, const fs::path& directory = fs::current_path()) {
  const fs::path place = fs::weakly_canonical(directory);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* const listing = opendir(fds.c_str());
  if (listing == nullptr) return -1;
  long long size = -1;
  while (const dirent* entry = readdir(listing)) {
    const std::string link = fds + "/" + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0) continue;
    const fs::path path(std::string(target, static_cast<std::size_t>(length)));
    const std::string file = path.filename().string();
    const bool nameless = file.starts_with("#") && file.ends_with(" (deleted)");
    struct stat status {};
    if ((nameless || file.ends_with(".tmp") || file.ends_with(".part")) &&
        path.parent_path() == place && stat(link.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
      size = static_cast<long long>(status.st_size);
      break;
    }
  }
  closedir(listing);
  return size;
}

// The process has ended (reaped or not) or never was.
inline bool hasEnded(pid_t pid) {
  const char state = processState(pid);
  return state == 'Z' || state == 'X' || state == '\0';
}

// Kills pid delay after it first holds a temporary file open in the
// current directory, stopping it first so that what it holds can be seen:
// true when the kill landed while it was stopped and the size of its open
// temporary file satisfies inside.
inline bool killWhileStopped(pid_t pid, std::chrono::microseconds delay,
                             const std::function<bool(long long)>& inside) {
  waitUntil([&] { return openTemporarySize(pid) > 0 || hasEnded(pid); });
  std::this_thread::sleep_for(delay);
  kill(pid, SIGSTOP);
  waitUntil([&] { return processState(pid) == 'T' || hasEnded(pid); });
  const bool landed = processState(pid) == 'T' && inside(openTemporarySize(pid));
  kill(pid, SIGKILL);
  return landed;
}

// Command words that run `script` (sh) in a private mount namespace, where
// it may mount what a test needs before it starts the program. Root needs
// nothing more; any other user gets a user namespace of its own in which it
// is root, where the system allows that.
inline std::vector<std::string> inPrivateMounts(const std::string& script) {
  std::vector<std::string> words = {"unshare", "-m", "sh", "-c", script};
  if (geteuid() != 0) words.insert(words.begin() + 1, "--map-root-user");
  return words;
}

// A socket file at path, as a server leaves it: it cannot even be opened.
inline void bindSocket(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

inline bool ranCommand(const RunResult& run) {
  return !run.timedOut && run.status < 128;
}

}  // namespace tarnwick::fault
