// The executor's timers: the time limit of every command, and no wake-up
// of its own for a run that nobody watches.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/growing_time.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

RunOptions limit(double seconds) {
  RunOptions options;
  options.TimeLimitSeconds = seconds;
  return options;
}

// Whether the process whose pid is the first line of path still runs (a
// zombie runs no more).
bool stillRuns(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  return !text.empty() && text.find(") Z") == std::string::npos;
}

TEST(ExecutorTimersTest, CommandsOverTheLimitAreEndedAndFailOthersAreUntouched) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  struct Case {
    const char* name;
    std::string script;
    std::string stdoutText;
    const char* error;  // {} stands for the limit
    RunEnding ending;
  } cases[] = {
      // The quick ones note when they end.
      {"ends in time", "echo quick; " + testsupport::NoteTheTime(d + "/end.0"), "quick\n", "<none>", RunEnding::Own},
      {"fails in time", "echo no; " + testsupport::NoteTheTime(d + "/end.1") + "exit 4", "no\n", "exit status 4",
       RunEnding::Own},
      {"runs on", "echo before; exec sleep 30", "before\n", "timed out after {} s", RunEnding::TimedOut},
      {"ends well when told to", "trap 'echo told; exit 0' TERM; echo before; sleep 30 & wait", "before\ntold\n",
       "timed out after {} s", RunEnding::TimedOut},
  };
  std::vector<std::string> scripts;
  for (const auto& c : cases) scripts.push_back(c.script);
  // The limit must find the quick ones ended (they had half of it to end
  // once they had noted the time) and the others with their traps set.
  EXPECT_EQ(testsupport::WithGrowingTime(
                0.5,
                [&](double seconds) -> std::string {
                  for (const char* file : {"/end.0", "/end.1"}) ::unlink((d + file).c_str());
                  CommandList list = BashList(scripts);
                  auto start = std::chrono::system_clock::now();
                  RemoteOutput output = HXDBExecutor(limit(seconds)).ExecuteClusterCommand(SCOPE_HOSTS, list);
                  const ShellCommand* entries = list->data();
                  for (int i = 0; i < 2; ++i) {
                    if (entries[i].Ending == RunEnding::TimedOut &&
                        !testsupport::NotedWithin(d + "/end." + std::to_string(i), start, seconds / 2)) {
                      return "a quick one was still running";
                    }
                  }
                  if (entries[2].Stdout.empty() || entries[3].Stdout.empty()) return "a slow one had not begun";
                  EXPECT_EQ(output.NumErrors, 3);
                  EXPECT_EQ(output.Interrupted, 0);
                  for (std::size_t i = 0; i < std::size(cases); ++i) {
                    SCOPED_TRACE(cases[i].name);
                    const ShellCommand& entry = entries[i];
                    EXPECT_TRUE(entry.Completed);
                    EXPECT_EQ(entry.Stdout, cases[i].stdoutText);
                    EXPECT_EQ(OutcomeText(entry.Outcome), fmt::format(fmt::runtime(cases[i].error), seconds));
                    EXPECT_EQ(entry.Ending, cases[i].ending);
                  }
                  return "";
                }),
            "");
}

TEST(ExecutorTimersTest, WhatIgnoresTheEndIsKilledAndNothingIsLeft) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  // The limit must find both with their traps set and their children
  // started; the grace before SIGKILL is short.
  EXPECT_EQ(testsupport::WithGrowingTime(
                0.5,
                [&](double seconds) -> std::string {
                  for (const char* file : {"/child.pid", "/left.pid"}) ::unlink((d + file).c_str());
                  CommandList list = BashList({
                      // Deaf to SIGTERM, with a child in its group: both outlive it.
                      "trap '' TERM; sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + d + "/child.pid; wait",
                      // Ends on SIGTERM, but leaves a child in its group that does not.
                      "(trap '' TERM; exec sleep 60) </dev/null >/dev/null 2>&1 & echo $! > " + d +
                          "/left.pid; exec sleep 60",
                  });
                  RunOptions options = limit(seconds);
                  options.Timers.KillGrace = std::chrono::milliseconds(300);
                  RemoteOutput output = HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
                  for (const char* file : {"/child.pid", "/left.pid"}) {
                    pid_t pid = 0;
                    if (!(std::ifstream(d + file) >> pid)) return std::string(file) + " was not written by the limit";
                  }
                  const std::string timedOut = fmt::format("timed out after {} s", seconds);
                  EXPECT_EQ(output.NumErrors, 2);
                  EXPECT_EQ(OutcomeText((*list)[0].Outcome), timedOut);
                  EXPECT_EQ(OutcomeText((*list)[1].Outcome), timedOut);
                  // SIGKILL was sent before the run returned; the kernel finishes it.
                  for (const char* file : {"/child.pid", "/left.pid"}) {
                    bool runs = true;
                    for (int tries = 0; tries < 500 && runs; ++tries) {
                      runs = stillRuns(d + file);
                      if (runs) ::usleep(10'000);
                    }
                    EXPECT_FALSE(runs) << file;
                  }
                  return "";
                }),
            "");
}

TEST(ExecutorTimersTest, NoLimitAndALimitNotReachedChangeNothing) {
  for (double seconds : {0.0, 30.0}) {
    SCOPED_TRACE(seconds);
    CommandList list = BashList({"echo out; echo err >&2; sleep 0.1; exit 3", "echo fine"});
    RemoteOutput output = HXDBExecutor(limit(seconds)).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(output.NumErrors, 1);
    EXPECT_EQ(OutcomeText((*list)[0].Outcome), "exit status 3");
    EXPECT_EQ((*list)[0].Stdout, "out\n");
    EXPECT_EQ((*list)[0].Stderr, "err\n");
    EXPECT_EQ((*list)[0].Ending, RunEnding::Own);
    EXPECT_EQ((*list)[1].Stdout, "fine\n");
  }
}

TEST(ExecutorTimersTest, LocalCommandHasTheLimitToo) {
  // The limit must find bash started and written.
  EXPECT_EQ(testsupport::WithGrowingTime(
                0.25,
                [](double seconds) -> std::string {
                  LocalOutput output = HXDBExecutor(limit(seconds)).ExecuteLocalCommand("echo started; exec sleep 30");
                  if (output.Output.empty()) return "nothing written by the limit";
                  EXPECT_EQ(output.Output, "started\n");
                  EXPECT_EQ(OutcomeText(output.Outcome), fmt::format("timed out after {} s", seconds));
                  return "";
                }),
            "");
}

// The failure names the limit as the operator wrote it, or, when only the
// number was given, in plain decimals: never with an exponent.
TEST(ExecutorTimersTest, TheTimedOutTextShowsTheLimitWithoutAnExponent) {
  struct Case {
    const char* text;  // RunOptions::TimeLimitText
    std::string error;
  } cases[] = {
      {"", "timed out after 0.000000001 s"},
      {"0.000000001", "timed out after 0.000000001 s"},
      {"0.0000000010", "timed out after 0.0000000010 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RunOptions options = limit(1e-9);
    options.TimeLimitText = c.text;
    CommandList list = BashList({"exec sleep 30"});
    HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(OutcomeText((*list)[0].Outcome), c.error);
    EXPECT_EQ(OutcomeText(HXDBExecutor(options).ExecuteLocalCommand("exec sleep 30").Outcome), c.error);
  }
}

TEST(ExecutorTimersTest, NoTerminalNoProgress) {
  // The options' default draws nowhere: only the commands' own output.
  CommandList list = BashList({"sleep 1.2; echo done"});
  RemoteOutput output = HXDBExecutor(RunOptions{}).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_EQ((*list)[0].Stdout, "done\n");
  EXPECT_EQ(output.NumErrors, 0);
}

}  // namespace
}  // namespace cluster
