// Writes onto descriptors: every byte into a pipe handed over non-blocking,
// however slowly it is read, without spinning; and the failure of standard
// output kept for the exit status, a reader gone aside.
#include "operating/streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// CPU seconds that this process has used, user and system.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An event loop's pipe: non-blocking, read 4 kB at a time with a pause in
// between, 500 kB in all (a long failure list). The writer, in a child,
// gets it all through, and sleeps while the pipe is full: its CPU time is
// a small part of the half second the reader takes.
TEST(StreamsTest, ANonBlockingPipeReadSlowlyGetsEveryByteWithoutSpinning) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  std::string text;
  for (int i = 0; text.size() < std::size_t{500} * 1024; i++)
    text += "sdw" + std::to_string(i) + " ==> a line of its error output\n";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(fds[0]);
    const double before = cpuSeconds();
    const int errnum = operating::WriteAll(fds[1], text.data(), text.size());
    const double used = cpuSeconds() - before;
    ::_exit(errnum != 0 ? 3 : used > 0.2 ? 4 : 0);
  }
  ::close(fds[1]);
  const int flags = ::fcntl(fds[0], F_GETFL);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK), 0);
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(4ms);
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the write failed, 4: it spun";
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(StreamsTest, AReaderGoneEndsTheWaitWithEpipe) {
  const std::string got = testsupport::RunInChild([] {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("no pipe");
    const std::string text(1 << 20, 'x');
    std::thread reader([&] {
      char buffer[4096];
      (void)!::read(fds[0], buffer, sizeof buffer);
      std::this_thread::sleep_for(50ms);
      ::close(fds[0]);
    });
    const int errnum = operating::WriteAll(fds[1], text.data(), text.size());
    reader.join();
    return std::string(errnum == EPIPE ? "EPIPE" : "errno " + std::to_string(errnum));
  });
  EXPECT_EQ(got, "EPIPE");
}

// Standard output on a full disk (/dev/full) is a failure the exit status
// tells; a reader gone (EPIPE, `| head`) is not. Each in a child of its own.
TEST(StreamsTest, AFailedWriteToStandardOutputIsKeptButNotAReaderGone) {
  const std::string full = testsupport::RunInChild([] {
    const int device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (device < 0 || ::dup2(device, STDOUT_FILENO) < 0) return std::string("no /dev/full");
    const bool before = operating::StandardOutputFailure() == 0;
    auto written = operating::NewStandardOutput()->Write("lost\n");
    // Standard error's failures are not standard output's.
    ::dup2(device, STDERR_FILENO);
    (void)operating::NewStandardError()->Write("lost too\n");
    return std::string(before && !written ? "" : "wrote ") + std::to_string(operating::StandardOutputFailure());
  });
  EXPECT_EQ(full, std::to_string(ENOSPC));
  const std::string gone = testsupport::RunInChild([] {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) return std::string("no pipe");
    ::close(fds[0]);
    auto written = operating::NewStandardOutput()->Write("nobody reads this\n");
    return std::string(!written && written.error().Errnum() == EPIPE ? "" : "no EPIPE ") +
           std::to_string(operating::StandardOutputFailure());
  });
  EXPECT_EQ(gone, "0");
}

}  // namespace
