// An interrupted program ends by the signal that interrupted it, whatever
// it made of that signal while it ran.
#include "cmd/interrupted.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cmd {
namespace {

void noteOnly(int) {}

TEST(InterruptedTest, EndsByTheSignalEvenWhenItWasCaughtAndBlocked) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      struct sigaction catching {};
      catching.sa_handler = noteOnly;
      ::sigaction(signal, &catching, nullptr);
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal);
      ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
      endBySignal(signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
  }
}

}  // namespace
}  // namespace cmd
