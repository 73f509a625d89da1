// A fan-out bounds how many commands of a list run at once: the rest start
// in list order as earlier ones end, each with its time limit counted from
// its own start, and an interrupt keeps those still waiting from starting.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/files.h"
#include "support/growing_time.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

using testsupport::ReadFile;

RunOptions fanout(std::size_t count, double seconds = 0) {
  RunOptions options;
  options.Fanout = count;
  options.TimeLimitSeconds = seconds;
  return options;
}

// Commands that mark their start and their end in one file, a line each,
// with a while between.
CommandList markingList(const std::string& marks, int count) {
  std::vector<std::string> scripts;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    scripts.push_back("echo start " + n + " >> " + marks + "; sleep 0.05; echo end " + n + " >> " + marks);
  }
  return BashList(scripts);
}

// The most commands the marks show running at once.
int mostAtOnce(const std::string& marks) {
  std::istringstream lines(marks);
  std::string word;
  std::string n;
  int running = 0;
  int most = 0;
  while (lines >> word >> n) {
    running += word == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  return most;
}

TEST(ExecutorFanoutTest, NeverMoreThanTheFanoutAtOnce) {
  {
    SCOPED_TRACE("one at a time, in list order");
    testsupport::TempDir dir;
    CommandList list = markingList(dir / "marks", 4);
    RemoteOutput output = HXDBExecutor(fanout(1)).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(output.NumErrors, 0);
    EXPECT_EQ(ReadFile(dir / "marks"), "start 0\nend 0\nstart 1\nend 1\nstart 2\nend 2\nstart 3\nend 3\n");
  }
  {
    SCOPED_TRACE("two at a time");
    testsupport::TempDir dir;
    CommandList list = markingList(dir / "marks", 7);
    RemoteOutput output = HXDBExecutor(fanout(2)).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(output.NumErrors, 0);
    std::string marks = ReadFile(dir / "marks");
    EXPECT_LE(mostAtOnce(marks), 2) << marks;
    for (int i = 0; i < 7; ++i) {
      EXPECT_NE(marks.find("end " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
  }
}

TEST(ExecutorFanoutTest, AFanoutOfTheListOrMoreBoundsNothing) {
  // Each command waits until all have started: they succeed only if all
  // run at once.
  constexpr int count = 5;
  for (std::size_t bound : {std::size_t{0}, std::size_t{count}, std::size_t{count + 3}}) {
    SCOPED_TRACE(bound);
    testsupport::TempDir dir;
    std::vector<std::string> scripts;
    for (int i = 0; i < count; ++i) {
      scripts.push_back("touch " + dir.Join("ready." + std::to_string(i)) + "\nfor n in $(seq 600); do [ $(ls " +
                        dir.Path() + " | wc -l) -ge " + std::to_string(count) +
                        " ] && exit 0; sleep 0.05; done\nexit 7\n");
    }
    CommandList list = BashList(scripts);
    RemoteOutput output = HXDBExecutor(fanout(bound)).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(output.NumErrors, 0);
  }
}

TEST(ExecutorFanoutTest, EachTimeLimitCountsFromItsOwnStart) {
  // One at a time they take longer than the limit together, each well
  // within it alone; the last never ends and is ended after its own limit.
  // One that a crowded machine kept until its own limit proves nothing.
  EXPECT_EQ(testsupport::WithGrowingTime(
                0.5,
                [](double limit) -> std::string {
                  const std::string wait = fmt::format("sleep {}; ", limit * 0.4);
                  CommandList list = BashList({wait + "echo 0", wait + "echo 1", wait + "echo 2", "exec sleep 30"});
                  RemoteOutput output = HXDBExecutor(fanout(1, limit)).ExecuteClusterCommand(SCOPE_HOSTS, list);
                  for (std::size_t i = 0; i < 3; ++i) {
                    const ShellCommand& entry = (*list)[i];
                    if (entry.Ending == RunEnding::TimedOut &&
                        std::chrono::duration<double>(entry.Duration).count() >= limit) {
                      return "command " + std::to_string(i) + " ran until its own limit";
                    }
                  }
                  const std::string text = fmt::format("timed out after {} s", limit);
                  EXPECT_EQ(output.NumErrors, 1);
                  for (std::size_t i = 0; i < 3; ++i) {
                    SCOPED_TRACE(i);
                    EXPECT_EQ(OutcomeText((*list)[i].Outcome), "<none>");
                    EXPECT_EQ((*list)[i].Stdout, std::to_string(i) + "\n");
                  }
                  EXPECT_EQ(OutcomeText((*list)[3].Outcome), text);
                  EXPECT_EQ((*list)[3].Ending, RunEnding::TimedOut);
                  return "";
                }),
            "");
}

TEST(ExecutorFanoutTest, CommandsWaitingForRoomAreNotStartedAfterAnInterrupt) {
  testsupport::TempDir dir;
  const std::string ready = dir / "ready";
  std::vector<std::string> scripts = {
      // Ignores SIGTERM and ends well, once it has sent one to this process.
      "trap '' TERM\nfor n in $(seq 600); do [ -e " + ready + " ] && break; sleep 0.05; done\nkill -TERM $PPID\n",
      // Runs until SIGTERM, then fails. Nothing is started after it says it
      // is ready: the signal finds it in the wait builtin, which a trapped
      // signal ends at once.
      "trap 'exit 3' TERM; sleep 30 </dev/null >/dev/null 2>&1 & : > " + ready + "; wait $!; exit 9",
  };
  for (int i = 0; i < 3; ++i) scripts.push_back("echo never");
  CommandList list = BashList(scripts);

  RemoteOutput output = HXDBExecutor(fanout(2)).ExecuteClusterCommand(SCOPE_HOSTS, list);

  EXPECT_EQ(output.Interrupted, SIGTERM);
  EXPECT_EQ(output.NumCutShort, 4);
  EXPECT_EQ(OutcomeText((*list)[0].Outcome), "<none>");
  EXPECT_EQ(OutcomeText((*list)[1].Outcome), "exit status 3")
      << "what the two wrote: " << (*list)[0].Stdout << (*list)[0].Stderr << (*list)[1].Stdout << (*list)[1].Stderr;
  EXPECT_EQ((*list)[1].Ending, RunEnding::Interrupted);
  for (std::size_t i = 2; i < list->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OutcomeText((*list)[i].Outcome), "interrupted by SIGTERM before its command was started");
    EXPECT_EQ((*list)[i].Ending, RunEnding::NotStarted);
    EXPECT_EQ((*list)[i].Stdout, "");
  }
}

}  // namespace
}  // namespace cluster
