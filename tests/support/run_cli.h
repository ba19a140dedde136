// Runs the built tarnwick binary (path in $TARNWICK_BIN) in the current
// directory and captures what it prints and its exit status, for end-to-end
// cases of the form {setup, argv, exact stdout, exit status, files after}.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options = {}) {
  const std::string binary = tarnwickBinary();
  char outName[] = "/tmp/tarnwick-out-XXXXXX";
  char errName[] = "/tmp/tarnwick-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  unlink(outName);
  unlink(errName);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (options.fileSizeLimit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                   static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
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
  int raw = 0;
  waitpid(pid, &raw, 0);
  CliResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  result.output = drain(outFd);
  result.errors = drain(errFd);
  close(outFd);
  close(errFd);
  return result;
}

}  // namespace tarnwick::test
