// Termination requests and interrupted calls, each in a child process so
// that the handlers never reach the test runner: an ignored termination
// signal stays ignored, and a read blocked on a pipe is retried after any
// other signal but given up once a termination request arrives.
#include "platform/interruption.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_handle.h"

namespace tarnwick {
namespace {

using std::chrono::steady_clock;

// Runs `body` in a child; its exit status, or -1 when it did not end in
// time (then it is killed).
template <typename Body>
int inChild(Body body, const std::function<void(pid_t)>& meanwhile = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (meanwhile) meanwhile(pid);
  const auto deadline = steady_clock::now() + std::chrono::seconds(20);
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool isHandled(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL;
}

TEST(InterruptionTest, OnlySignalsNotIgnoredAreWatched) {
  const int status = inChild([] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    watchTerminationSignals();
    struct sigaction hangUp {};
    sigaction(SIGHUP, nullptr, &hangUp);
    return hangUp.sa_handler == SIG_IGN && isHandled(SIGINT) && isHandled(SIGTERM) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Whether the process sits in a blocking read (the first field of
// /proc/PID/syscall is the number of the call it waits in).
bool isBlockedInRead(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return syscall >> number && number == SYS_read;
}

void waitUntilBlockedInRead(pid_t pid) {
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!isBlockedInRead(pid) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int noticePipe[2];

extern "C" void noteOtherSignal(int) {
  const char byte = 1;
  (void)!write(noticePipe[1], &byte, 1);
}

TEST(InterruptionTest, ABlockedReadIsRetriedUntilATerminationRequest) {
  int data[2];
  ASSERT_EQ(pipe(data), 0);
  ASSERT_EQ(pipe(noticePipe), 0);
  if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "no /proc/PID/syscall here";
  const int status = inChild(
      [&] {
        struct sigaction other {};
        other.sa_handler = noteOtherSignal;
        sigemptyset(&other.sa_mask);
        sigaction(SIGUSR1, &other, nullptr);
        watchTerminationSignals();
        FileHandle source(data[0]);
        std::uint8_t byte = 0;
        // Nothing is ever written: only a signal ends this read.
        const std::int32_t got = source.read(std::span(&byte, 1));
        return got == -1 && terminationRequested() ? 0 : 1;
      },
      [&](pid_t pid) {
        waitUntilBlockedInRead(pid);
        kill(pid, SIGUSR1);
        char byte = 0;
        ASSERT_EQ(read(noticePipe[0], &byte, 1), 1);
        // Back in the read after the handler: the call was retried.
        waitUntilBlockedInRead(pid);
        ASSERT_TRUE(isBlockedInRead(pid));
        kill(pid, SIGTERM);
      });
  EXPECT_EQ(status, 0) << "the read did not give up after the termination request";
  for (const int fd : {data[0], data[1], noticePipe[0], noticePipe[1]})
    close(fd);
}

}  // namespace
}  // namespace tarnwick
