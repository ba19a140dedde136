// The one way tests run the tarnwick binary (path in $TARNWICK_BIN): as a
// user's shell starts it, whatever the test harness did to its own process.
// Every signal has its default disposition and none is blocked, standard
// input comes from /dev/null (or a chosen file), standard output and error
// go to pipes read as they fill (so that a file-size limit applies only to
// the files it writes), and no other descriptor is open. Options: a working
// directory, a file-size limit (as "ulimit -f" sets it: nothing else is
// changed, so exceeding it raises SIGXFSZ as it would for a user), another
// user to run as, chosen signals ignored (as nohup does), standard
// descriptors closed or a standard output nobody reads, a wrapper command
// (strace, unshare, setpriv), a deadline that turns a hang into a reported
// timeout, and an action (a signal, a change to a source file) performed
// while it runs, after a chosen delay.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::test {

struct RunResult {
  std::string output;     // standard output, byte for byte
  std::string errors;     // standard error
  int status = -1;        // exit status, or 128 + the signal that ended it
  bool timedOut = false;  // killed at the deadline
  double seconds = 0;     // wall time of the run
};

// Every member has an initializer, so designated initializers may leave
// any of them out.
struct RunOptions {
  std::string directory = {};             // working directory; empty = the current one
  long fileSizeLimit = -1;                // RLIMIT_FSIZE in bytes, -1 = unlimited
  std::vector<std::string> wrapper = {};  // command words put before the binary
  uid_t user = 0;                         // with `group`: run as that user; 0 = as this process
  gid_t group = 0;
  std::vector<int> ignoredSignals = {};     // set to SIG_IGN before exec, as nohup does
  std::vector<int> closedDescriptors = {};  // of 0, 1, 2: closed before exec
  bool outputUnread = false;                // standard output a pipe whose reader has gone
  double timeoutSeconds = 60;               // then SIGKILL and timedOut
  std::chrono::microseconds delay{0};       // when `action` runs
  std::function<void(pid_t)> action = {};   // called once, delay after the start
  std::string standardInput = "/dev/null";  // opened read-only as descriptor 0
  std::string program = {};                 // the binary to run; empty = $TARNWICK_BIN

  RunOptions& in(std::string path) {
    directory = std::move(path);
    return *this;
  }
  RunOptions& limitFileSize(long bytes) {
    fileSizeLimit = bytes;
    return *this;
  }
  RunOptions& under(std::vector<std::string> words) {
    wrapper = std::move(words);
    return *this;
  }
  RunOptions& as(uid_t uid, gid_t gid) {
    user = uid;
    group = gid;
    return *this;
  }
  RunOptions& ignoring(std::vector<int> signals) {
    ignoredSignals = std::move(signals);
    return *this;
  }
  RunOptions& closing(std::vector<int> descriptors) {
    closedDescriptors = std::move(descriptors);
    return *this;
  }
  RunOptions& withOutputUnread() {
    outputUnread = true;
    return *this;
  }
  RunOptions& timeout(double seconds) {
    timeoutSeconds = seconds;
    return *this;
  }
  RunOptions& at(std::chrono::microseconds moment, std::function<void(pid_t)> what) {
    delay = moment;
    action = std::move(what);
    return *this;
  }
  RunOptions& readingFrom(std::string path) {
    standardInput = std::move(path);
    return *this;
  }
};

inline std::string binaryPath() {
  const char* path = std::getenv("TARNWICK_BIN");
  return path != nullptr ? path : "tarnwick";
}

// In the child, between fork and exec: the dispositions and the signal
// mask of a process started by a shell (a test harness may ignore or block
// signals, SIGPIPE, SIGXFSZ or SIGINT under "nohup" or "&", and exec keeps
// both), then the ignored signals of `options`.
inline void restoreUserSignals(const RunOptions& options) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : options.ignoredSignals)
    ::signal(signal, SIG_IGN);
}

// The child's side of a run, between fork and exec: descriptors, working
// directory, limits, user and signals as `options` and a shell give them.
// Only async-signal-safe calls, since the parent may have threads; exits
// the child with status 125 or 126 where a step fails.
inline void prepareChild(const RunOptions& options, int outFd, int errFd) {
  const int input = open(options.standardInput.c_str(), O_RDONLY);
  if (input < 0 || dup2(input, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
  // Descriptors the harness left open are not the program's to see.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 65536; ++fd)
      close(fd);
  }
  for (const int descriptor : options.closedDescriptors)
    close(descriptor);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
  if (options.fileSizeLimit >= 0) {
    const auto limit = static_cast<rlim_t>(options.fileSizeLimit);
    const rlimit both{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &both) != 0) _exit(126);
  }
  if (options.user != 0 &&
      (setgroups(0, nullptr) != 0 || setresgid(options.group, options.group, options.group) != 0 ||
       setresuid(options.user, options.user, options.user) != 0)) {
    _exit(125);
  }
  restoreUserSignals(options);
}

[[noreturn]] inline void startChild(char* const* argv, const RunOptions& options, int outFd,
                                    int errFd) {
  prepareChild(options, outFd, errFd);
  execvp(argv[0], argv);
  _exit(127);
}

// Reads standard output and error (a descriptor of -1 is not read) into
// run until both reach their end, closing each there; beforeWait runs
// before every wait of at most waitMs milliseconds (-1: no limit).
template <class BeforeWait>
void drainPipes(int outFd, int errFd, RunResult& run, int waitMs, BeforeWait beforeWait) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.output, &run.errors};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  char buffer[65536];
  while (open > 0) {
    beforeWait();
    if (poll(fds, 2, waitMs) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

inline RunResult runTarnwick(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> words = options.wrapper;
  words.push_back(options.program.empty() ? binaryPath() : options.program);
  words.insert(words.end(), args.begin(), args.end());

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  // Built before fork: the child of a process with threads may only make
  // async-signal-safe calls until exec.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  // Closed before the fork, so that not one write of the child can find a
  // reader.
  if (options.outputUnread) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) startChild(argv.data(), options, outPipe[1], errPipe[1]);
  close(outPipe[1]);
  close(errPipe[1]);

  // The action waits on `finished` rather than sleeping, so that it is
  // skipped once the child has ended: the child is reaped only after the
  // action is over, so its pid can never belong to another process when a
  // signal is sent.
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread action;
  if (options.action) {
    action = std::thread([&] {
      std::unique_lock lock(mutex);
      if (ended.wait_for(lock, options.delay, [&] { return finished; })) return;
      options.action(pid);
    });
  }

  RunResult run;
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.timeoutSeconds));
  drainPipes(outPipe[0], errPipe[0], run, 100, [&] {
    if (!run.timedOut && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.timedOut = true;
    }
  });
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    const std::lock_guard lock(mutex);
    finished = true;
  }
  ended.notify_all();
  if (action.joinable()) action.join();
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

// An action for RunOptions::at that sends one signal.
inline std::function<void(pid_t)> sendSignal(int signal) {
  return [signal](pid_t pid) { kill(pid, signal); };
}

}  // namespace tarnwick::test
