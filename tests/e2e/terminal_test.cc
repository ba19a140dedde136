// Runs of the binary at a terminal: standard output and standard error on
// pseudo-terminals, the process a session leader with default signal
// dispositions, as a user's shell starts it. Every run is compared with the
// same command through pipes, which must print what it always printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/run_cli.h"
#include "support/settings_file.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

enum class Sink { pipe, terminal };

// One end the test reads (a pty master or a pipe) and the one the child
// writes to.
struct Channel {
  int reader = -1;
  int writer = -1;
};

// A pseudo-terminal in raw mode, so that its bytes compare with a pipe's.
Channel openChannel(Sink sink, unsigned short columns = 80) {
  Channel channel;
  if (sink == Sink::pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    return {ends[0], ends[1]};
  }
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&channel.reader, &channel.writer, nullptr, nullptr, &size) != 0) std::abort();
  termios mode{};
  tcgetattr(channel.writer, &mode);
  cfmakeraw(&mode);
  tcsetattr(channel.writer, TCSANOW, &mode);
  fcntl(channel.reader, F_SETFD, FD_CLOEXEC);
  fcntl(channel.writer, F_SETFD, FD_CLOEXEC);
  return channel;
}

// Environment of the child: the test's own, with a terminal type that
// knows cursor movements.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> words;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("TERM=")) continue;
    words.emplace_back(*entry);
  }
  words.emplace_back("TERM=xterm");
  return words;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, before exec: what a login shell gives a command.
void becomeUserCommand(const Channel& out, const Channel& err, Sink errSink) {
  setsid();
  ioctl(errSink == Sink::terminal ? err.writer : out.writer, TIOCSCTTY, 0);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, 0);
  dup2(out.writer, 1);
  dup2(err.writer, 2);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A running tarnwick with its two output streams read by the test.
class Child {
 public:
  Child(const std::vector<std::string>& args, Sink outSink, Sink errSink,
        unsigned short columns = 80, const std::string& program = tarnwickBinary()) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment = childEnvironment();
    const std::vector<char*> argv = pointersTo(words);
    const std::vector<char*> envp = pointersTo(environment);
    const Channel out = openChannel(outSink);
    const Channel err = openChannel(errSink, columns);
    pid_ = fork();
    if (pid_ == 0) {
      becomeUserCommand(out, err, errSink);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out.writer);
    close(err.writer);
    streams_[0] = {out.reader, {}};
    streams_[1] = {err.reader, {}};
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (auto& stream : streams_)
      if (stream.fd >= 0) close(stream.fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads until standard output holds marker; false when it ended first.
  bool readOutputUntil(std::string_view marker) {
    while (output().find(marker) == std::string::npos) {
      if (!readSome(-1)) return false;
    }
    return true;
  }

  // Reads until standard error holds marker; false when it ended first or
  // nothing arrived for timeoutMs.
  bool readErrorsUntil(std::string_view marker, int timeoutMs) {
    while (errors().find(marker) == std::string::npos) {
      if (!readSome(timeoutMs)) return false;
    }
    return true;
  }

  // Stops the process and collects what it wrote up to that point.
  void stop() {
    kill(pid_, SIGSTOP);
    int raw = 0;
    waitpid(pid_, &raw, WUNTRACED);
    if (!WIFSTOPPED(raw)) {
      pid_ = -1;
      FAIL() << "the process ended before it could be stopped";
    }
    // Bytes a pty still carries towards its master arrive within moments.
    while (readSome(200)) {
    }
  }

  void resume() { kill(pid_, SIGCONT); }

  // Reads both streams to their end and returns the exit status.
  int finish() {
    while (readSome(-1)) {
    }
    if (pid_ < 0) return -1;
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  const std::string& output() const { return streams_[0].text; }
  const std::string& errors() const { return streams_[1].text; }

 private:
  struct Stream {
    int fd = -1;
    std::string text;
  };

  // One poll over the open streams; false once both have ended or nothing
  // arrived within timeoutMs.
  bool readSome(int timeoutMs) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i)
      fds[i] = {streams_[i].fd, POLLIN, 0};
    if (fds[0].fd < 0 && fds[1].fd < 0) return false;
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        streams_[i].text.append(buffer, static_cast<std::size_t>(n));
      } else {
        // A pty master reads EIO once the last slave is closed.
        close(fds[i].fd);
        streams_[i].fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  Stream streams_[2];
};

// What a terminal is shown for a stored name: control bytes as a backslash
// and three octal digits.
std::string escaped(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\%03o", byte);
      shown += code;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Bytes with a skewed distribution, so that the entry packs to a good part
// of its size and decoding has real work to do.
std::string skewedContent(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t draw = state >> 24;
    byte = static_cast<char>(draw < 128 ? 'e' + (draw & 7) : ' ' + (draw & 63));
  }
  return bytes;
}

// The progress line as a terminal gets it: opened below the message line,
// erased again with the cursor put back.
constexpr std::string_view kOpenLine = "\033D\033M\0337\033D\r";
constexpr std::string_view kCloseLine = "\r\033[K\0338";

std::size_t countOf(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + piece.size()))
    ++count;
  return count;
}

bool pseudoTerminalsAvailable() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }

  TempDir dir_;
};

// The message naming an entry is on the screen while the entry is still
// being worked on (the process is stopped before its verdict), progress
// shows on standard error and is gone again before the next message, and
// standard output carries exactly the bytes a pipe gets.
TEST_F(Terminal, MessagesAppearBeforeTheirVerdictAndProgressShowsOnStandardError) {
  // 40 MiB read in 4 KiB chunks keep the process busy on the entry long
  // after its first message, far longer than the test takes to stop it; a
  // stop that comes too late shows as "window missed", never as a pass.
  writeSettings(0, 1024, 4096);
  writeBytes("big", skewedContent(std::size_t{40} << 20));
  struct Case {
    std::vector<std::string> args;
    std::string_view message;  // printed when the entry's work begins
    std::string_view verdict;  // printed when it ends
  };
  const Case cases[] = {
      {{"-add", "a.twk", "big"}, "\nReading Complete.", "\nPacking Complete."},
      {{"-test", "a.twk", "big"}, "\nTesting: [big]", "...Ok!"},
      {{"-extract", "a.twk", "big"}, "\nUnpacking: [big]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const bool hadArchive = fs::exists("a.twk");
    if (hadArchive) fs::copy_file("a.twk", "before.twk", fs::copy_options::overwrite_existing);
    Child child(c.args, Sink::terminal, Sink::terminal);
    ASSERT_TRUE(child.readOutputUntil(c.message)) << child.output();
    child.stop();
    const std::string atStop = child.output();
    child.resume();
    EXPECT_EQ(child.finish(), 0);
    EXPECT_TRUE(atStop.ends_with(c.message)) << "window missed: " << atStop;
    EXPECT_TRUE(child.output().ends_with(std::string(c.message) + std::string(c.verdict)));

    const std::string& errors = child.errors();
    EXPECT_NE(errors.find("[big] "), std::string::npos) << errors;
    EXPECT_NE(errors.find("% "), std::string::npos) << errors;
    EXPECT_NE(errors.find(" MB/s"), std::string::npos) << errors;
    EXPECT_GE(countOf(errors, kOpenLine), 1u);
    EXPECT_EQ(countOf(errors, kOpenLine), countOf(errors, kCloseLine));
    EXPECT_TRUE(errors.ends_with(kCloseLine)) << errors;

    // The same command through pipes, from the same starting point.
    const Bytes after = readBytes("a.twk");
    fs::remove("a.twk");
    if (hadArchive) fs::copy_file("before.twk", "a.twk");
    const CliResult piped = runCli(c.args);
    EXPECT_EQ(piped.output, child.output());
    EXPECT_EQ(piped.errors, "");
    EXPECT_EQ(readBytes("a.twk"), after);
  }
}

// The progress lines drawn on standard error, without their cursor
// movements.
std::vector<std::string> progressLines(const std::string& errors) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < errors.size();) {
    std::size_t end = errors.find('\r', start);
    if (end == std::string::npos) end = errors.size();
    std::string_view line(errors.data() + start, end - start);
    start = end + 1;
    if (!line.starts_with('[')) continue;
    lines.emplace_back(line.substr(0, line.find('\033')));
  }
  return lines;
}

// A name too long for the terminal is cut once, keeping its beginning and
// its end (where the file's own name is), so that the line never wraps (a
// wrapped line could not be redrawn in place); one that fits is shown
// whole.
TEST_F(Terminal, ProgressLineKeepsTheBeginningAndEndOfTheName) {
  writeSettings(0, 4096, 4096);
  const std::string name = std::string(90, 'n') + "\xc3\xa9\x1b.txt";
  const std::string shown = escaped(name);  // 100 columns
  writeBytes(name, skewedContent(std::size_t{20} << 20));
  for (const unsigned short columns : {40, 80, 200}) {
    SCOPED_TRACE(columns);
    fs::remove("a.twk");
    Child child({"-add", "a.twk", name}, Sink::pipe, Sink::terminal, columns);
    EXPECT_EQ(child.finish(), 0);
    const std::vector<std::string> lines = progressLines(child.errors());
    ASSERT_GE(lines.size(), 1u) << child.errors();
    for (const std::string& drawn : lines) {
      EXPECT_LT(drawn.size(), std::size_t{columns}) << drawn;
      const std::string line = drawn.substr(1, drawn.rfind("] ") - 1);
      if (columns == 200) {
        EXPECT_EQ(line, shown);
        continue;
      }
      const std::size_t cut = line.find("...");
      ASSERT_NE(cut, std::string::npos) << line;
      EXPECT_EQ(line.find("...", cut + 3), std::string::npos) << line;
      EXPECT_TRUE(shown.starts_with(line.substr(0, cut))) << line;
      EXPECT_TRUE(shown.ends_with(line.substr(cut + 3))) << line;
      EXPECT_TRUE(line.ends_with("\\033.txt")) << line;
      EXPECT_GT(cut, 0u) << line;
      EXPECT_GE(drawn.size() + 3, std::size_t{columns}) << "the width is used: " << drawn;
    }
  }
}

// The line shows from the start for a stored file over 16 MiB, whatever
// its packed data measure: this one packs to less. A line drawn only after
// the quiet second would show a large share done, or none at all.
TEST_F(Terminal, ProgressLineShowsAtOnceForALargeStoredFile) {
  writeSettings(0, 4096, 4096);
  writeBytes("big", skewedContent(std::size_t{20} << 20));
  ASSERT_EQ(runCli({"-add", "a.twk", "big"}).status, 0);
  ASSERT_LT(fs::file_size("a.twk"), std::uintmax_t{16} << 20) << "the data must pack smaller";
  for (const char* command : {"-test", "-extract"}) {
    SCOPED_TRACE(command);
    Child child({command, "a.twk", "big"}, Sink::pipe, Sink::terminal);
    EXPECT_EQ(child.finish(), 0);
    const std::string& errors = child.errors();
    const std::size_t first = errors.find("[big] ");
    ASSERT_NE(first, std::string::npos) << "no progress line";
    const int percent = std::atoi(errors.c_str() + first + 6);
    EXPECT_LE(percent, 10) << errors.substr(first, 40);
  }
}

// Every control byte of a stored name reaches a terminal as a visible
// escape, and a pipe as the byte itself, in every line that names an entry.
TEST_F(Terminal, ControlBytesOfStoredNamesAreShownEscapedOnlyOnATerminal) {
  writeSettings(0, 4096, 4096);
  std::string controls;
  for (int byte = 1; byte < 0x20; ++byte)
    controls += static_cast<char>(byte);
  controls += '\x7f';
  const std::string first = "first" + controls + ".txt";
  const std::string second = "second" + controls + ".txt";
  writeBytes(first, "one\n");
  writeBytes(second, "two two\n");
  ASSERT_EQ(runCli({"-add", "a.twk", first, second}).status, 0);
  fs::copy_file("a.twk", "original.twk");
  // A refusal names the file it refuses, escaped like any other name.
  const std::string refused = first + ".d";
  fs::create_directory(refused);

  const std::vector<std::string> commands[] = {
      {"-info", "a.twk"},         {"-info", "a.twk", "-byname"}, {"-test", "a.twk"},
      {"-test", "a.twk", second}, {"-extract", "a.twk"},         {"-extract", "a.twk", first},
      {"-kill", "a.twk", first},  {"-add", "a.twk", second},     {"-add", "a.twk", refused},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
    fs::copy_file("original.twk", "a.twk", fs::copy_options::overwrite_existing);
    const CliResult piped = runCli(args);
    EXPECT_EQ(piped.errors, "");
    EXPECT_NE(piped.output.find(args.size() > 2 && args[2] != "-byname" ? args[2] : first),
              std::string::npos)
        << "the pipe gets the name as stored";
    const Bytes pipedArchive = readBytes("a.twk");

    fs::copy_file("original.twk", "a.twk", fs::copy_options::overwrite_existing);
    Child child(args, Sink::terminal, Sink::pipe);
    const int status = child.finish();
    EXPECT_EQ(status, piped.status);
    EXPECT_EQ(child.errors(), "");
    const std::string expected =
        replaceAll(replaceAll(piped.output, first, escaped(first)), second, escaped(second));
    EXPECT_EQ(child.output(), expected);
    for (const char c : child.output()) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "raw control byte " << int{byte};
      EXPECT_NE(byte, 0x7f);
    }
    EXPECT_EQ(readBytes("a.twk"), pipedArchive);
  }
  // Extraction writes the stored bytes as the file name either way.
  EXPECT_EQ(readText(first), "one\n");
  EXPECT_EQ(readText(second), "two two\n");
}

// C1 and bidirectional controls in stored names reach a terminal as
// escapes of each of their bytes, whether a lone byte or encoded in UTF-8;
// other characters, and bytes that merely are not UTF-8, as they are. A
// pipe gets every name as stored.
TEST_F(Terminal, C1AndBidirectionalControlsAreShownEscapedOnlyOnATerminal) {
  writeSettings(0, 4096, 4096);
  struct Name {
    std::string stored;
    std::string shown;
  };
  const Name names[] = {
      {"lone\x85"
       "c1",
       "lone\\205c1"},  // NEL as one byte
      {"utf8\xc2\x9b"
       "c1",
       "utf8\\302\\233c1"},                               // CSI, U+009B
      {"\xe2\x80\xaegpj.exe", "\\342\\200\\256gpj.exe"},  // right-to-left override
      {"iso\xe2\x81\xa6late", "iso\\342\\201\\246late"},  // left-to-right isolate
      {"pop\xe2\x81\xa9", "pop\\342\\201\\251"},          // pop directional isolate
      {"caf\xc3\xa9 \xe2\x80\x8b\xc2\xa0", "caf\xc3\xa9 \xe2\x80\x8b\xc2\xa0"},  // not controls
      {"latin\xe9\xa0", "latin\xe9\xa0"},  // not UTF-8, not C1
      {"cut\xe2\x80", "cut\xe2\\200"},     // a sequence cut short
      {"long\xc0\x85", "long\xc0\\205"},   // an overlong NEL
  };
  std::vector<std::string> add = {"-add", "a.twk"};
  for (const Name& name : names) {
    writeBytes(name.stored, name.stored);
    add.push_back(name.stored);
  }
  ASSERT_EQ(runCli(add).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-info", "a.twk"}, std::vector<std::string>{"-test", "a.twk"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult piped = runCli(args);
    ASSERT_EQ(piped.status, 0);
    std::string expected = piped.output;
    for (const Name& name : names) {
      ASSERT_NE(piped.output.find(name.stored), std::string::npos) << name.shown;
      expected = replaceAll(expected, "[" + name.stored + "]", "[" + name.shown + "]");
      expected = replaceAll(expected, "\n" + name.stored + " ", "\n" + name.shown + " ");
    }
    Child child(args, Sink::terminal, Sink::pipe);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.output(), expected);
  }
}

// A command held up by another one's lock (a stopped holder, here a lock
// the test takes) says so on a terminal's standard error after a second,
// with the settings already read, and takes the line away once the lock
// is won; its standard output stays what a pipe gets. Without a terminal
// the wait is silent.
TEST_F(Terminal, WaitForAnotherCommandsLockIsShownUntilTheLockIsWon) {
  writeBytes("one", "one\n");
  ASSERT_EQ(runCli({"-add", "a.twk", "one"}).status, 0);
  fs::remove("Tarnwick.cfg");
  constexpr std::string_view kWaiting = "Waiting for another command on ";
  const std::vector<std::string> commands[] = {
      {"-add", "a.twk", "one"}, {"-kill", "a.twk", "nothing"}, {"-test", "a.twk"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    fs::copy_file("a.twk", "held.twk", fs::copy_options::overwrite_existing);
    const int holder = open("a.twk", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Child child(args, Sink::terminal, Sink::terminal);
    const bool shown = child.readErrorsUntil(kWaiting, 5000);
    const std::string outputWhileWaiting = child.output();
    close(holder);
    const int status = child.finish();
    ASSERT_TRUE(shown) << "no word while waiting: " << child.errors();
    EXPECT_EQ(outputWhileWaiting, "|=> Checking configuration: defaults restored.");
    const std::string& errors = child.errors();
    EXPECT_TRUE(errors.starts_with(std::string(kOpenLine) + std::string(kWaiting))) << errors;
    EXPECT_NE(errors.find(" to finish..."), std::string::npos) << errors;
    EXPECT_TRUE(errors.ends_with(kCloseLine)) << errors;

    const Bytes after = readBytes("a.twk");
    fs::copy_file("held.twk", "a.twk", fs::copy_options::overwrite_existing);
    const int pipedHolder = open("a.twk", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(pipedHolder, LOCK_EX), 0);
    const CliResult piped = runCli(
        args, CliOptions().at(std::chrono::milliseconds(1500), [&](pid_t) { close(pipedHolder); }));
    EXPECT_GT(piped.seconds, 1.4);
    EXPECT_EQ(piped.status, status);
    EXPECT_EQ(piped.output, child.output());
    EXPECT_EQ(piped.errors, "");
    EXPECT_EQ(readBytes("a.twk"), after);
  }
}

// The salvage shows names as the archiver does (escaped on a terminal, as
// stored into a pipe) and a long file's progress on a terminal's standard
// error, and prints the same text either way otherwise.
TEST_F(Terminal, SalvageEscapesNamesAndShowsProgressOnATerminal) {
  writeSettings(0, 4096, 4096);
  const std::string name = std::string("bell\a\033[2J") + ".txt";
  writeBytes(name, skewedContent(std::size_t{40} << 20));
  ASSERT_EQ(runCli({"-add", "a.twk", name}).status, 0);
  writeBytes("damaged.twk", "junk<" + readText("a.twk"));
  const std::vector<std::string> args{"--list", "damaged.twk"};

  CliOptions options;
  options.program = TARNWICK_SALVAGE_BIN;
  const CliResult piped = runCli(args, options);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.errors, "");
  EXPECT_NE(piped.output.find("[" + name + "]"), std::string::npos) << piped.output;

  Child child(args, Sink::terminal, Sink::terminal, 80, TARNWICK_SALVAGE_BIN);
  EXPECT_EQ(child.finish(), 1);
  EXPECT_EQ(child.output(), replaceAll(piped.output, name, escaped(name)));
  const std::string& errors = child.errors();
  EXPECT_NE(errors.find("[damaged.twk] "), std::string::npos) << errors;
  EXPECT_EQ(countOf(errors, kOpenLine), countOf(errors, kCloseLine));
  EXPECT_TRUE(errors.ends_with(kCloseLine)) << errors;
}

}  // namespace
}  // namespace tarnwick::test
