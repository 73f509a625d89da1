#include "operating/standard_descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

// What descriptor fd is, in a word: "closed", "null", "pipe" or "other".
std::string whatIs(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "closed";
  struct stat null {};
  // The device number identifies the null device whatever path or flags it was opened with.
  if (::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null.st_rdev) return "null";
  return S_ISFIFO(info.st_mode) ? "pipe" : "other";
}

// Each closed standard descriptor becomes the null device, and open ones
// stay what they were (here all three start as pipes), in a child process.
TEST(StandardDescriptorsTest, OnlyClosedOnesAreReopenedOnTheNullDevice) {
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}}) {
    const std::string got = testsupport::RunInChild([&closed] {
      int fds[2];
      if (::pipe(fds) != 0) return std::string("no pipe");
      // Descriptor 0 gets the reading end, 1 and 2 the writing end. Closing {0, 2} must then give
      // "null pipe null ".
      for (int fd = 0; fd <= 2; ++fd) ::dup2(fd == 0 ? fds[0] : fds[1], fd);
      ::close(fds[0]);
      ::close(fds[1]);
      for (int fd : closed) ::close(fd);
      operating::ReopenClosedStandardDescriptors();
      std::string seen;
      for (int fd = 0; fd <= 2; ++fd) seen += whatIs(fd) + " ";
      return seen;
    });
    std::string expected;
    for (int fd = 0; fd <= 2; ++fd) {
      bool wasClosed = false;
      for (int c : closed) wasClosed = wasClosed || c == fd;
      expected += wasClosed ? "null " : "pipe ";
    }
    // Compared in the parent, because a failed expectation in the child would be recorded only in
    // the child's copy of the test state.
    EXPECT_EQ(got, expected) << ::testing::PrintToString(closed);
  }
}

// What the caller handed over is told from what the process opened since,
// the null device in place of a closed standard descriptor included.
TEST(StandardDescriptorsTest, TheDescriptorsOpenAtTheStartAreTheCallersOnly) {
  const std::string got = testsupport::RunInChild([] {
    const int handed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::close(STDOUT_FILENO);
    operating::NoteDescriptorsOpenAtStart();
    operating::ReopenClosedStandardDescriptors();
    const int own = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string seen;
    for (int fd : {0, 1, 2, handed, own, own + 1}) seen += operating::OpenAtStart(fd) ? "y" : "n";
    return seen;
  });
  EXPECT_EQ(got, "ynyynn");
}

TEST(StandardDescriptorsTest, AWriteNobodyReadsFailsWithEpipeInsteadOfEndingTheProcess) {
  // The default action is set first, so that an ignored SIGPIPE inherited from the parent cannot
  // make the test pass by itself.
  const std::string got = testsupport::RunInChild([] {
    ::signal(SIGPIPE, SIG_DFL);
    operating::IgnoreBrokenPipes();
    int fds[2];
    if (::pipe(fds) != 0) return std::string("no pipe");
    ::close(fds[0]);
    const ssize_t written = ::write(fds[1], "x", 1);
    return written < 0 && errno == EPIPE ? std::string("EPIPE") : std::string("wrote");
  });
  EXPECT_EQ(got, "EPIPE");
}

}  // namespace
