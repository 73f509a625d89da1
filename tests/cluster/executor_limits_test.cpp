// Limits on open files and processes that cannot fit every child at once:
// the later children wait for room instead of failing, and a child that
// still cannot start keeps the reason.
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/child_process.h"
#include "support/open_descriptors.h"

namespace cluster {
namespace {

CommandList echoList(int count) {
  auto list = std::make_shared<std::vector<ShellCommand>>();
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    list->push_back(NewShellCommand(SCOPE_HOSTS, HostWiseContent, "h" + n,
                                    {"bash", "-c", "echo out " + n + "; echo err " + n + " >&2"}));
  }
  return list;
}

// Runs the list and describes every entry that did not end as its script
// says: "" when all did.
std::string runAndDescribeFaults(int count) {
  CommandList list = echoList(count);
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);
  std::string faults;
  for (int i = 0; i < count; ++i) {
    const ShellCommand& entry = (*list)[static_cast<std::size_t>(i)];
    std::string n = std::to_string(i);
    if (!entry.Outcome || entry.Stdout != "out " + n + "\n" || entry.Stderr != "err " + n + "\n") {
      faults += entry.Host + ": " + (entry.Outcome ? "<none>" : entry.Outcome.error().Message()) + " [" + entry.Stdout +
                "|" + entry.Stderr + "]\n";
    }
  }
  if (output.NumErrors != 0) faults += "errors: " + std::to_string(output.NumErrors) + "\n";
  return faults;
}

bool setLimit(int resource, rlim_t value) {
  rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

// A user id that owns no process on this machine, so that its process
// limit counts only the test's own: one of its own for each test process,
// as the same test may run several times at once (a stress run).
uid_t loneUser() { return 60000 + static_cast<uid_t>(::getpid()) % 5000; }

TEST(ExecutorLimitsTest, OpenFileLimitMakesChildrenWaitForRoom) {
  // Room for a handful of children at a time (each holds two pipes) and
  // not one descriptor for the executor to raise the limit by.
  std::string got = testsupport::RunInChild([] {
    if (!setLimit(RLIMIT_NOFILE, testsupport::OpenFileLimitLeaving(12))) return std::string("cannot set the limit");
    return runAndDescribeFaults(60);
  });
  EXPECT_EQ(got, "");
}

TEST(ExecutorLimitsTest, ProcessLimitMakesChildrenWaitForRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user of its own";
  std::string got = testsupport::RunInChild([] {
    // This process (and a sanitizer's thread) count too; the limit leaves
    // room for about three children.
    if (::setgid(loneUser()) != 0 || ::setuid(loneUser()) != 0) return std::string("cannot change user");
    if (!setLimit(RLIMIT_NPROC, 5)) return std::string("cannot set the limit");
    return runAndDescribeFaults(30);
  });
  EXPECT_EQ(got, "");
}

TEST(ExecutorLimitsTest, ChildThatCannotStartEvenAloneKeepsTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user of its own";
  struct Case {
    const char* name;
    int resource;
    std::string reason;
  } cases[] = {
      {"no descriptor to spare", RLIMIT_NOFILE, "too many open files"},
      {"no process to spare", RLIMIT_NPROC, "resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = testsupport::RunInChild([&c] {
      auto bash = LookPath("bash");
      if (!bash.ok()) return std::string("no bash");
      CommandList list = echoList(2);
      if (::setgid(loneUser()) != 0 || ::setuid(loneUser()) != 0) return std::string("cannot change user");
      // Exactly what is in use already: not one child fits.
      bool set = c.resource == RLIMIT_NOFILE ? setLimit(RLIMIT_NOFILE, testsupport::OpenFileLimitLeaving(0))
                                             : setLimit(RLIMIT_NPROC, 1);
      if (!set) return std::string("cannot set the limit");
      RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);
      std::string text = std::to_string(output.NumErrors) + "\n";
      for (const ShellCommand& entry : *list) {
        text += (entry.Outcome ? "<none>" : entry.Outcome.error().Message()) +
                (entry.Ending == RunEnding::NotStarted ? " (not started)\n" : "\n");
      }
      return text;
    });
    std::string entry = "exec: \"" + LookPath("bash").value() + "\": " + c.reason + " (not started)\n";
    EXPECT_EQ(got, "2\n" + entry + entry);
  }
}

}  // namespace
}  // namespace cluster
