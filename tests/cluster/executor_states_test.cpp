// The executor's rarer ways, each brought about for real: no descriptor for
// a child's exit notice, children that a second signal cannot end, a wait
// the kernel refuses, an exit status collected by somebody else, and the
// open-file limit raised to fit the children. Its timers are set short.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "cluster/interrupt_watch.h"
#include "cluster/prepared_command.h"
#include "cluster/subprocess_set.h"
#include "support/bash_list.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/growing_time.h"
#include "support/refused_calls.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;
using testsupport::BashList;
using testsupport::OutcomeText;

RunOptions quick(double limit = 0) {
  RunOptions options;
  options.TimeLimitSeconds = limit;
  options.Timers.Drain = 200ms;
  options.Timers.KillGrace = 200ms;
  options.Timers.GiveUpAfter = 300ms;
  options.Timers.Retry = 10ms;
  return options;
}

// Every entry's outcome and output, one line each.
std::string describe(const CommandList& list) {
  std::string text;
  for (const ShellCommand& entry : *list) text += OutcomeText(entry.Outcome) + " [" + entry.Stdout + "]\n";
  return text;
}

// From now on no exit notice can be had in this process and its children,
// as on a kernel without pidfds or under a container's filter: pidfd_open
// fails with errnum.
bool refusePidfdOpen(int errnum) { return testsupport::RefuseSystemCall(SYS_pidfd_open, errnum); }

TEST(ExecutorStatesTest, WithoutExitNoticesEndsAreSeenByLooking) {
  for (int errnum : {EMFILE, ENOSYS}) {
    SCOPED_TRACE(errnum);
    // The limit must find the first two ended and the third started.
    EXPECT_EQ(testsupport::WithGrowingTime(
                  0.5,
                  [errnum](double limit) -> std::string {
                    testsupport::TempDir dir;
                    const std::string& d = dir.Path();
                    std::string got = testsupport::RunInChild([errnum, limit, &d] {
                      if (!refusePidfdOpen(errnum)) return std::string("cannot install the filter");
                      // The first two note when they end.
                      CommandList list =
                          BashList({"echo out; echo err >&2; " + testsupport::NoteTheTime(d + "/end.0") + "exit 3",
                                    "sleep 0.1; echo late; " + testsupport::NoteTheTime(d + "/end.1"),
                                    "echo before; exec sleep 30"});
                      HXDBExecutor executor(quick(limit));
                      auto start = std::chrono::system_clock::now();
                      executor.ExecuteClusterCommand(SCOPE_HOSTS, list);
                      const ShellCommand* entries = list->data();
                      for (int i = 0; i < 2; ++i) {
                        if (entries[i].Ending == RunEnding::TimedOut &&
                            !testsupport::NotedWithin(d + "/end." + std::to_string(i), start, limit / 2)) {
                          return "slow: " + entries[i].Host + " was still running at the limit";
                        }
                      }
                      if (entries[2].Stdout.empty()) return std::string("slow: the third wrote nothing by the limit");
                      LocalOutput local = executor.ExecuteLocalCommand("echo here; exit 2");
                      return describe(list) + OutcomeText(local.Outcome) + " [" + local.Output + "]\n";
                    });
                    if (got.rfind("slow: ", 0) == 0) return got.substr(6);
                    EXPECT_EQ(got, fmt::format("exit status 3 [out\n]\n"
                                               "<none> [late\n]\n"
                                               "timed out after {} s [before\n]\n"
                                               "exit status 2 [here\n]\n",
                                               limit));
                    return "";
                  }),
              "");
  }
}

// A tracer that seizes the process whose pid is in pidfile, and never
// waits for it: killed, the process ends for its tracer first, and its
// parent does not see it end while the tracer lives.
const char* const kTracer =
    "import ctypes, sys, time\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "if libc.ptrace(0x4206, int(open(sys.argv[1]).read()), 0, 0) != 0: sys.exit(1)\n"
    "open(sys.argv[2], 'w').close()\n"
    "time.sleep(60)\n";

TEST(ExecutorStatesTest, ChildrenThatASecondSignalCannotEndAreGivenUpOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to trace a process that is not its own";
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  testsupport::WriteFile(d + "/tracer.py", kTracer);
  CommandList list = BashList({
      "echo $$ > " + d + "/victim.new; mv " + d + "/victim.new " + d + "/victim; trap '' TERM; exec sleep 1000",
      // Its tracer in a session of its own, out of reach of the groups'
      // SIGKILL; then two signals to this process.
      "trap '' TERM\nuntil [ -e " + d + "/victim ]; do sleep 0.01; done\nsetsid python3 " + d + "/tracer.py " + d +
          "/victim " + d + "/traced </dev/null >/dev/null 2>&1 & echo $! > " + d + "/tracer\nuntil [ -e " + d +
          "/traced ]; do sleep 0.01; done\nkill -TERM $PPID; sleep 0.2; kill -TERM $PPID\n",
  });
  RemoteOutput output = HXDBExecutor(quick()).ExecuteClusterCommand(SCOPE_HOSTS, list);
  std::string tracer = testsupport::ReadFile(d + "/tracer");
  if (!tracer.empty()) ::kill(std::stoi(tracer), SIGKILL);
  EXPECT_EQ(output.Interrupted, SIGTERM);
  EXPECT_EQ(OutcomeText((*list)[0].Outcome), "killed, and not waited for");
  EXPECT_EQ((*list)[0].Ending, RunEnding::Interrupted);
  EXPECT_FALSE((*list)[0].WaitStatus.has_value());
}

TEST(ExecutorStatesTest, AWaitTheKernelRefusesIsTriedAgain) {
  // A command lowers the executor's open-file limit below the descriptors
  // it watches for a moment, and puts it back.
  std::vector<std::string> scripts = {
      "soft=$(prlimit --pid $PPID --nofile --raw --noheadings -o SOFT)\n"
      "prlimit --pid $PPID --nofile=8: && touch lowered\nsleep 0.3\nprlimit --pid $PPID --nofile=$soft:\n"};
  testsupport::TempDir dir;
  for (int i = 0; i < 20; ++i) scripts.push_back("sleep 0.5; echo " + std::to_string(i));
  for (std::string& script : scripts) script = "cd " + dir.Path() + "\n" + script;
  CommandList list = BashList(scripts);
  RemoteOutput output = HXDBExecutor(quick()).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_TRUE(testsupport::ReadWholeFile(dir / "lowered").has_value());
  EXPECT_EQ(output.NumErrors, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*list)[static_cast<std::size_t>(i) + 1].Stdout, std::to_string(i) + "\n");
}

TEST(ExecutorStatesTest, AnExitStatusCollectedElsewhereIsLostButTheRunEnds) {
  // In a process of its own, whose one child is the set's.
  std::string got = testsupport::RunInChild([] {
    InterruptWatch watch;
    SubprocessSet set(watch, quick().Timers);
    auto bash = LookPath("bash");
    if (!bash.ok() || !set.Add(bash.value(), {"bash", "-c", "exit 4"}, Subprocess::Streams::Separate, 0)) {
      return std::string("not started");
    }
    // Whoever else reaps our child takes its status, and frees its number.
    ::waitpid(-1, nullptr, 0);
    set.WaitAll();
    std::optional<FinishedChild> child = set.NextFinished();
    if (!child) return std::string("never handed back");
    return OutcomeText(child->Process->ExitStatus()) + (child->Process->WaitStatus() ? " with a status" : "");
  });
  EXPECT_EQ(got, "wait: no child processes");
}

TEST(ExecutorStatesTest, ChildSignalIgnoredByTheCallerIsAtItsDefaultDuringTheRun) {
  // Ignored, it would have the kernel reap every child at once.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  CommandList list = BashList({"exit 3", "echo fine"});
  HXDBExecutor(quick()).ExecuteClusterCommand(SCOPE_HOSTS, list);
  struct sigaction after {};
  ::sigaction(SIGCHLD, &before, &after);
  EXPECT_EQ(describe(list), "exit status 3 []\n<none> [fine\n]\n");
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(ExecutorStatesTest, TheRunAdoptsWhatItsCommandsOrphanOnlyWhileItLastsAndReapsIt) {
  for (int subreaperBefore : {0, 1}) {
    SCOPED_TRACE(subreaperBefore);
    std::string got = testsupport::RunInChild([subreaperBefore] {
      if (::prctl(PR_SET_CHILD_SUBREAPER, subreaperBefore) != 0) return std::string("prctl");
      testsupport::TempDir dir;
      // The grandchild's parent ends at once: it is an orphan that notes
      // its new parent, and then ends while the run lasts.
      CommandList list = BashList(
          {"( (sleep 0.2; read -r -a f < /proc/self/stat; echo ${f[3]} > " + (dir / "parent") + ") & ); sleep 1"});
      HXDBExecutor(quick()).ExecuteClusterCommand(SCOPE_HOSTS, list);
      int after = -1;
      ::prctl(PR_GET_CHILD_SUBREAPER, &after);
      siginfo_t left{};
      int waited = ::waitid(P_ALL, 0, &left, WEXITED | WNOHANG | WNOWAIT);
      bool zombie = waited == 0 && left.si_pid != 0;
      return describe(list) +
             "adopted: " + std::to_string(testsupport::ReadFile(dir / "parent") == std::to_string(::getpid()) + "\n") +
             "\nsubreaper after: " + std::to_string(after) + (zombie ? "\na zombie left" : "");
    });
    EXPECT_EQ(got, "<none> []\nadopted: 1\nsubreaper after: " + std::to_string(subreaperBefore));
  }
}

TEST(ExecutorStatesTest, TheOpenFileLimitIsRaisedToFitTheChildrenWithinTheHardLimit) {
  struct Case {
    rlim_t soft, hard;
    std::size_t commands, fanout;
    rlim_t after;
  } cases[] = {
      {64, 4096, 100, 0, 100 * 3 + 256},  // three descriptors a child, and room besides
      {64, 300, 100, 0, 300},             // no further than the hard limit
      {64, 4096, 100, 10, 10 * 3 + 256},  // a fan-out runs no more at once
      {2000, 4096, 100, 0, 2000},         // never lowered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    std::string got = testsupport::RunInChild([&c] {
      rlimit limit{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot set the limit");
      RunOptions options = quick();
      options.Fanout = c.fanout;
      CommandList list = BashList(std::vector<std::string>(c.commands, "true"));
      HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
      ::getrlimit(RLIMIT_NOFILE, &limit);
      return std::to_string(limit.rlim_cur);
    });
    EXPECT_EQ(got, std::to_string(c.after));
  }
}

}  // namespace
}  // namespace cluster
