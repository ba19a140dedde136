// Runs the tarnwick binary and stops it at an exact point of its work: the
// moment it enters a chosen system call (the third read of the source, the
// first write to the archive, ...). The child is traced with ptrace only up
// to that point; the test then acts on the stopped process (rewrites its
// source, sends it a signal, kills it, starts a second command) and the
// child goes on untraced, with the signal dispositions a shell gives it.
// A stop that is never reached is reported, so a test always knows whether
// it hit its window.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fault_support.h"
#include "support/process.h"

namespace tarnwick::fault {

// One system call as the child enters it.
struct SyscallEntry {
  pid_t pid;
  std::uint64_t number;  // SYS_read, SYS_write, ...
  std::array<std::uint64_t, 6> args;
};

// The file a descriptor of a process names ("" when it names none).
inline std::string descriptorPath(pid_t pid, std::uint64_t fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// A stop point: the `count`th entry into `number` on a descriptor whose file
// name ends with `fileSuffix`.
struct StopPoint {
  std::uint64_t number;
  std::string fileSuffix;
  int count = 1;

  bool matches(const SyscallEntry& entry) const {
    return entry.number == number && descriptorPath(entry.pid, entry.args[0]).ends_with(fileSuffix);
  }
};

struct TracedResult {
  RunResult run;
  bool stopped = false;  // the stop point was reached and the action ran
};

namespace detail {

inline bool entryOf(pid_t pid, SyscallEntry& entry) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
  if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
  entry.pid = pid;
  entry.number = info.entry.nr;
  for (std::size_t i = 0; i < entry.args.size(); ++i)
    entry.args[i] = info.entry.args[i];
  return true;
}

}  // namespace detail

// Whether this process may trace its children (some containers and
// hardened kernels forbid ptrace); tests that need it skip otherwise.
inline bool tracingPermitted() {
  static const bool permitted = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    const bool traced =
        WIFSTOPPED(status) && ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return traced;
  }();
  return permitted;
}

#define TARNWICK_SKIP_UNLESS_TRACING_PERMITTED() \
  if (!::tarnwick::fault::tracingPermitted()) GTEST_SKIP() << "ptrace is not permitted here"

// Runs the binary with args in directory; at `stop` calls atStop with the
// stopped child's pid, then lets the child run on untraced. A child still
// running after timeoutSeconds is killed (run.timedOut).
inline TracedResult runStoppedAt(const std::vector<std::string>& args, const std::string& directory,
                                 const StopPoint& stop, const std::function<void(pid_t)>& atStop,
                                 double timeoutSeconds = 60) {
  std::vector<std::string> words = {binaryPath()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  const RunOptions options = RunOptions().in(directory);

  const pid_t pid = fork();
  if (pid == 0) {
    // As a shell starts a command, whatever the test process itself was
    // started with.
    test::prepareChild(options, outPipe[1], errPipe[1]);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  TracedResult result;
  std::thread reader([&] { drainPipes(outPipe[0], errPipe[0], result.run, -1, [] {}); });
  const auto start = std::chrono::steady_clock::now();
  // The child is reaped only after the watchdog is over, so its pid can
  // never belong to another process when it is killed.
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (ended.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                       [&] { return finished; }))
      return;
    result.run.timedOut = true;
    kill(pid, SIGKILL);
  });

  // The next stop of the child, consumed; false once the child has ended
  // (left unreaped).
  int status = 0;
  const auto nextStop = [&]() -> bool {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) < 0) {
      if (errno != EINTR) return false;
    }
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
      return false;
    return waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
  };
  nextStop();  // the SIGSTOP before exec
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0)
    kill(pid, SIGKILL);  // not traced after all: never leave it stopped
  int seen = 0;
  int inject = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, inject);
    inject = 0;
    if (!nextStop()) break;
    const int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      SyscallEntry entry{};
      if (detail::entryOf(pid, entry) && stop.matches(entry) && ++seen == stop.count) {
        result.stopped = true;
        atStop(pid);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        break;
      }
    } else if (signal != SIGTRAP) {
      inject = signal;  // a signal for the child itself: deliver it
    }
  }
  // Untraced from here on (or ended): wait for the end, then reap.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    const std::lock_guard lock(mutex);
    finished = true;
  }
  ended.notify_all();
  watchdog.join();
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reader.join();
  result.run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tarnwick::fault
