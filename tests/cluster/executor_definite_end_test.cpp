// A run ends whatever its commands leave holding their outputs: a command
// that ended by itself gets a short drain and its result stands, and its
// daemon lives on; a timed-out command is ended with everything that holds
// its outputs within the limit and the kill grace; a second signal ends the
// run at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "cluster/interrupt_watch.h"
#include "cluster/prepared_command.h"
#include "cluster/subprocess_set.h"
#include "support/bash_list.h"
#include "support/files.h"
#include "support/growing_time.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

using testsupport::ReadFile;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Shell lines that start a daemon in a session of its own that keeps the
// command's outputs open, its pid in pidfile once it runs. With deaf, it
// ignores SIGTERM. It lives for as long as no test would run.
std::string startDaemon(const std::string& pidfile, bool deaf = false) {
  std::string trap = deaf ? "trap \"\" TERM; " : "";
  return "setsid bash -c '" + trap + "echo $$ > " + pidfile + ".new; mv " + pidfile + ".new " + pidfile +
         "; exec sleep 1000' &\n"
         "for n in $(seq 600); do [ -e " +
         pidfile + " ] && break; sleep 0.05; done\n";
}

pid_t pidIn(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  return in >> pid ? pid : 0;
}

// Whether pid runs (a zombie runs no more).
bool runs(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// Whether pid has stopped running within a few seconds: SIGKILL was sent
// before the run returned, and the kernel finishes it.
bool endsSoon(pid_t pid) {
  for (int tries = 0; tries < 500; ++tries) {
    if (!runs(pid)) return true;
    ::usleep(10'000);
  }
  return false;
}

// Kills, at the end of a test, every daemon whose pid file is listed.
class Daemons {
 public:
  explicit Daemons(std::vector<std::string> pidfiles) : pidfiles_(std::move(pidfiles)) {}
  ~Daemons() {
    for (const auto& file : pidfiles_) {
      if (pid_t pid = pidIn(file); runs(pid)) ::kill(pid, SIGKILL);
    }
  }
  Daemons(const Daemons&) = delete;
  Daemons& operator=(const Daemons&) = delete;

 private:
  std::vector<std::string> pidfiles_;
};

TEST(ExecutorDefiniteEndTest, CommandThatEndedGetsADrainItsResultStandsItsDaemonLivesOn) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  Daemons daemons({d + "/ok.pid", d + "/failed.pid", d + "/late.pid", d + "/local.pid"});
  // What the daemon writes once its command has ended is still read while
  // the outputs drain; it notes that it wrote it (a write after the drain
  // fails). (The command stays a zombie until the run is done with it:
  // ended is gone or a zombie.)
  std::string lateWriter = "setsid bash -c 'echo $$ > " + d +
                           "/late.pid; while [ -e /proc/$PPID ] && ! grep -q \") Z\" /proc/$PPID/stat; do sleep 0.01; "
                           "done; echo late && : > " +
                           d + "/late.written; exec sleep 1000' &\nuntil [ -s " + d +
                           "/late.pid ]; do sleep 0.01; done\n";
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "a limit that runs out during the drain" : "no limit");
    // With a limit, it runs out while they drain: they had ended in time.
    // The drain is then twice the limit.
    EXPECT_EQ(
        testsupport::WithGrowingTime(
            0.25,
            [&](double seconds) -> std::string {
              for (const char* file :
                   {"/ok.pid", "/failed.pid", "/late.pid", "/late.written", "/end.0", "/end.1", "/end.2"}) {
                if (pid_t pid = pidIn(d + file); runs(pid)) ::kill(pid, SIGKILL);
                ::unlink((d + file).c_str());
              }
              // Each notes when it ends.
              CommandList list = BashList({
                  startDaemon(d + "/ok.pid") + "echo out; echo err >&2; " + testsupport::NoteTheTime(d + "/end.0") +
                      "exit 0",
                  startDaemon(d + "/failed.pid") + "echo no; " + testsupport::NoteTheTime(d + "/end.1") + "exit 3",
                  lateWriter + "echo early; " + testsupport::NoteTheTime(d + "/end.2"),
              });
              RunOptions options;
              options.TimeLimitSeconds = limited ? seconds : 0;
              options.Timers.Drain = std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(limited ? 2 * seconds : seconds));
              auto start = std::chrono::system_clock::now();
              RemoteOutput output = HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
              // One that noted its end late, with less than half the
              // limit left to end, may rightly have run out of time.
              for (std::size_t i = 0; i < list->size(); ++i) {
                if ((*list)[i].Ending == RunEnding::TimedOut &&
                    !testsupport::NotedWithin(d + "/end." + std::to_string(i), start, seconds / 2)) {
                  return (*list)[i].Host + " was still running at its limit";
                }
              }
              if (ReadFile(d + "/late.written").empty() && (*list)[2].Stdout == "early\n") {
                return "the daemon wrote nothing before the drain was over";
              }
              EXPECT_EQ(output.NumErrors, 1);
              EXPECT_EQ(OutcomeText((*list)[0].Outcome), "<none>");
              EXPECT_EQ((*list)[0].Stdout, "out\n");
              EXPECT_EQ((*list)[0].Stderr, "err\n");
              EXPECT_EQ((*list)[0].Ending, RunEnding::Own);
              EXPECT_EQ(OutcomeText((*list)[1].Outcome), "exit status 3");
              EXPECT_EQ((*list)[1].Stdout, "no\n");
              EXPECT_EQ((*list)[1].Ending, RunEnding::Own);
              EXPECT_EQ(OutcomeText((*list)[2].Outcome), "<none>");
              EXPECT_EQ((*list)[2].Stdout, "early\nlate\n");
              for (const char* file : {"/ok.pid", "/failed.pid", "/late.pid"})
                EXPECT_TRUE(runs(pidIn(d + file))) << file;
              return "";
            }),
        "");
  }

  RunOptions options;
  options.Timers.Drain = std::chrono::milliseconds(100);
  LocalOutput local = HXDBExecutor(options).ExecuteLocalCommand(startDaemon(d + "/local.pid") + "echo here");
  EXPECT_EQ(OutcomeText(local.Outcome), "<none>");
  EXPECT_EQ(local.Output, "here\n");
  EXPECT_TRUE(runs(pidIn(d + "/local.pid")));
}

TEST(ExecutorDefiniteEndTest, TimedOutCommandIsEndedWithWhateverHoldsItsOutputs) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  Daemons daemons({d + "/deaf.pid", d + "/after.pid", d + "/kept.pid"});
  // The limit and, half of it, the grace and the drain.
  EXPECT_EQ(
      testsupport::WithGrowingTime(
          0.5,
          [&](double limit) -> std::string {
            for (const char* file : {"/deaf.pid", "/after.pid", "/kept.pid"}) {
              if (pid_t pid = pidIn(d + file); runs(pid)) ::kill(pid, SIGKILL);
              ::unlink((d + file).c_str());
            }
            CommandList list = BashList({
                // Runs on, with a daemon deaf to SIGTERM: only SIGKILL ends either.
                startDaemon(d + "/deaf.pid", true) + "trap '' TERM; echo before; exec sleep 1000",
                // Ends on SIGTERM, and leaves its daemon behind.
                startDaemon(d + "/after.pid") + "trap 'echo told; exit 0' TERM; echo before >&2; sleep 1000 & wait",
                // Ended in time: its daemon is not one of those ended.
                startDaemon(d + "/kept.pid") + "exit 0",
            });
            RunOptions options;
            options.TimeLimitSeconds = limit;
            // The third's daemon holds its outputs for as long as the drain.
            options.Timers.KillGrace = options.Timers.Drain =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit / 2));
            auto start = Clock::now();
            RemoteOutput output = HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
            double took = secondsSince(start);
            // Each had to be in place (its daemon started, its trap set) by the
            // limit, the second's trap done within the grace, the third ended.
            const ShellCommand* entries = list->data();
            if (entries[0].Stdout.empty() || entries[1].Stderr.empty())
              return "a command was not in place by the limit";
            if (entries[1].WaitStatus && WIFSIGNALED(*entries[1].WaitStatus))
              return "the trap was not done within the grace";
            if (entries[2].Ending == RunEnding::TimedOut) return "the third had not ended by the limit";
            // Within the limit and the grace, with room for a crowded machine
            // under the sanitizers.
            EXPECT_LT(took, limit * 1.5 + 30);
            const std::string timedOut = fmt::format("timed out after {} s", limit);
            EXPECT_EQ(output.NumErrors, 2);
            EXPECT_EQ(OutcomeText(entries[0].Outcome), timedOut);
            EXPECT_EQ(entries[0].Stdout, "before\n");
            EXPECT_EQ(entries[0].Ending, RunEnding::TimedOut);
            EXPECT_EQ(OutcomeText(entries[1].Outcome), timedOut);
            EXPECT_EQ(entries[1].Stdout, "told\n");
            EXPECT_EQ(entries[1].Stderr, "before\n");
            EXPECT_EQ(OutcomeText(entries[2].Outcome), "<none>");
            EXPECT_TRUE(endsSoon(pidIn(d + "/deaf.pid")));
            EXPECT_TRUE(endsSoon(pidIn(d + "/after.pid")));
            EXPECT_TRUE(runs(pidIn(d + "/kept.pid")));
            return "";
          }),
      "");
}

TEST(ExecutorDefiniteEndTest, SecondSignalEndsTheRunAtOnce) {
  // The commands note the first signal and carry on, each with a daemon
  // that holds its outputs; a sender signals this process twice.
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  constexpr int workers = 2;
  std::vector<std::string> pidfiles;
  std::vector<std::string> scripts;
  for (int i = 0; i < workers; ++i) {
    std::string n = std::to_string(i);
    pidfiles.push_back(d + "/daemon." + n);
    // The sleeper ignores SIGTERM from its start, so only the traps and
    // SIGKILL end the wait.
    scripts.push_back(startDaemon(pidfiles.back()) +
                      "trap '' TERM\nsleep 1000 </dev/null >/dev/null 2>&1 & s=$!\ntrap 'echo TERM >> " + d +
                      "/noted." + n + "' TERM\necho started\necho ready > " + d + "/ready." + n +
                      "\nwhile wait $s; [ $? -gt 128 ]; do :; done\nexit 9\n");
  }
  std::string untilAll = "for n in $(seq 600); do [ $(cat " + d + "/PREFIX.* 2>/dev/null | wc -l) -ge " +
                         std::to_string(workers) + " ] && break; sleep 0.05; done\n";
  auto waitFor = [&](const std::string& prefix) {
    std::string text = untilAll;
    return text.replace(text.find("PREFIX"), 6, prefix);
  };
  scripts.push_back("trap '' TERM\n" + waitFor("ready") + "kill -TERM $PPID\n" + waitFor("noted") +
                    "kill -TERM $PPID\n");
  Daemons daemons(pidfiles);
  CommandList list = BashList(scripts);

  auto start = Clock::now();
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_LT(secondsSince(start), 60.0);

  EXPECT_EQ(output.Interrupted, SIGTERM);
  for (int i = 0; i < workers; ++i) {
    SCOPED_TRACE(i);
    const ShellCommand& entry = (*list)[static_cast<std::size_t>(i)];
    EXPECT_EQ(OutcomeText(entry.Outcome), "signal: killed");
    EXPECT_EQ(entry.Ending, RunEnding::Interrupted);
    EXPECT_EQ(entry.Stdout, "started\n");
    EXPECT_EQ(ReadFile(d + "/noted." + std::to_string(i)), "TERM\n");
    // Only the groups are killed: a daemon of its own session lives on.
    EXPECT_TRUE(runs(pidIn(pidfiles[static_cast<std::size_t>(i)])));
  }
}

// The drain of an ended command can run out while the loop is busy
// elsewhere, between two waits: the next wait must still end, with the
// command done, rather than sleep with nothing left to watch.
TEST(ExecutorDefiniteEndTest, ADrainThatRanOutBetweenTwoWaitsStillEndsTheWait) {
  testsupport::TempDir dir;
  const std::string pidfile = dir.Path() + "/daemon.pid";
  Daemons daemons({pidfile});
  InterruptWatch watch;
  ChildTimers timers;
  timers.Drain = std::chrono::milliseconds(500);
  SubprocessSet set(watch, timers);
  auto bash = LookPath("bash");
  ASSERT_TRUE(bash.ok());
  ASSERT_TRUE(set.Add(bash.value(), {"bash", "-c", startDaemon(pidfile) + "exit 0"}, Subprocess::Streams::Separate, 7));
  // The command ends as soon as its daemon runs. It stays a zombie until
  // the set hands it back, so once one is there a round more sees its end,
  // however late a crowded machine lets it exit.
  auto childEnded = [] {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  };
  for (int tries = 0; tries < 600 && !childEnded(); ++tries) set.DoWork(Clock::now() + std::chrono::milliseconds(50));
  ASSERT_TRUE(childEnded());
  for (int rounds = 0; rounds < 3; ++rounds) set.DoWork(Clock::now() + std::chrono::milliseconds(50));
  ASSERT_EQ(set.Running(), 1u) << "the daemon should still hold the outputs";
  ::usleep(
      static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timers.Drain).count() + 100'000));
  // A wait that never ends fails the test here rather than hanging it.
  ::alarm(30);
  set.DoWork();
  ::alarm(0);
  EXPECT_EQ(set.Running(), 0u);
  std::optional<FinishedChild> child = set.NextFinished();
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->Tag, 7u);
  EXPECT_EQ(OutcomeText(child->Process->ExitStatus()), "<none>");
}

}  // namespace
}  // namespace cluster
