// Runs the built tarnwick binary (path in $TARNWICK_BIN) in the current
// directory and captures what it prints and its exit status, for end-to-end
// cases of the form {setup, argv, exact stdout, exit status, files after}.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnwick::test {

struct CliResult {
  std::string output;  // standard output, byte for byte
  std::string errors;  // standard error (must stay empty)
  int status = -1;     // exit status, or 128 + signal
};

struct CliOptions {
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, -1 = unlimited
};

inline std::string tarnwickBinary() {
  const char* path = std::getenv("TARNWICK_BIN");
  return path ? path : "tarnwick";
}

inline std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Both streams go through pipes, read as they fill, so that a file-size
// limit set for the child applies to its files and not to its output.
inline void collect(int outFd, int errFd, CliResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options = {}) {
  const std::string binary = tarnwickBinary();
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      close(fd);
    if (options.fileSizeLimit >= 0) {
      const auto limit = static_cast<rlim_t>(options.fileSizeLimit);
      const rlimit both{limit, limit};
      setrlimit(RLIMIT_FSIZE, &both);
      signal(SIGXFSZ, SIG_IGN);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  CliResult result;
  collect(outPipe[0], errPipe[0], result);
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

}  // namespace tarnwick::test
