// The executor's timers: the time limit of every command, and the live
// progress line drawn on a terminal, both from the one loop.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

CommandList bashList(const std::vector<std::string>& scripts) {
  auto list = std::make_shared<std::vector<ShellCommand>>();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    list->push_back(NewShellCommand(SCOPE_HOSTS, HostWiseContent, "h" + std::to_string(i), {"bash", "-c", scripts[i]}));
  }
  return list;
}

std::string errorText(const operating::Status& outcome) { return outcome ? "<none>" : outcome.error().Message(); }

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
  struct Case {
    const char* name;
    std::string script;
    std::string stdoutText;
    std::string error;
    RunEnding ending;
  } cases[] = {
      {"ends in time", "echo quick", "quick\n", "<none>", RunEnding::Own},
      {"fails in time", "echo no; exit 4", "no\n", "exit status 4", RunEnding::Own},
      {"runs on", "echo before; exec sleep 30", "before\n", "timed out after 3 s", RunEnding::TimedOut},
      {"ends well when told to", "trap 'echo told; exit 0' TERM; echo before; sleep 30 & wait", "before\ntold\n",
       "timed out after 3 s", RunEnding::TimedOut},
  };
  std::vector<std::string> scripts;
  for (const auto& c : cases) scripts.push_back(c.script);
  CommandList list = bashList(scripts);
  // Long enough for the quick ones to end and the others to set their traps
  // on a busy machine.
  RemoteOutput output = HXDBExecutor(limit(3)).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_EQ(output.NumErrors, 3);
  EXPECT_EQ(output.Interrupted, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ShellCommand& entry = (*list)[i];
    EXPECT_TRUE(entry.Completed);
    EXPECT_EQ(entry.Stdout, cases[i].stdoutText);
    EXPECT_EQ(errorText(entry.Outcome), cases[i].error);
    EXPECT_EQ(entry.Ending, cases[i].ending);
  }
}

TEST(ExecutorTimersTest, WhatIgnoresTheEndIsKilledAndNothingIsLeft) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  CommandList list = bashList({
      // Deaf to SIGTERM, with a child in its group: both outlive it.
      "trap '' TERM; sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + d + "/child.pid; wait",
      // Ends on SIGTERM, but leaves a child in its group that does not.
      "(trap '' TERM; exec sleep 60) </dev/null >/dev/null 2>&1 & echo $! > " + d + "/left.pid; exec sleep 60",
  });
  // Long enough for both to set their traps and start their children.
  RemoteOutput output = HXDBExecutor(limit(1.5)).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_EQ(output.NumErrors, 2);
  EXPECT_EQ(errorText((*list)[0].Outcome), "timed out after 1.5 s");
  EXPECT_EQ(errorText((*list)[1].Outcome), "timed out after 1.5 s");
  // SIGKILL was sent before the run returned; the kernel finishes it.
  for (const char* file : {"/child.pid", "/left.pid"}) {
    pid_t pid = 0;
    EXPECT_TRUE(std::ifstream(d + file) >> pid) << file << " was never written";
    bool runs = true;
    for (int tries = 0; tries < 500 && runs; ++tries) {
      runs = stillRuns(d + file);
      if (runs) ::usleep(10'000);
    }
    EXPECT_FALSE(runs) << file;
  }
}

TEST(ExecutorTimersTest, NoLimitAndALimitNotReachedChangeNothing) {
  for (double seconds : {0.0, 30.0}) {
    SCOPED_TRACE(seconds);
    CommandList list = bashList({"echo out; echo err >&2; sleep 0.2; exit 3", "echo fine"});
    RemoteOutput output = HXDBExecutor(limit(seconds)).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(output.NumErrors, 1);
    EXPECT_EQ(errorText((*list)[0].Outcome), "exit status 3");
    EXPECT_EQ((*list)[0].Stdout, "out\n");
    EXPECT_EQ((*list)[0].Stderr, "err\n");
    EXPECT_EQ((*list)[0].Ending, RunEnding::Own);
    EXPECT_EQ((*list)[1].Stdout, "fine\n");
  }
}

TEST(ExecutorTimersTest, LocalCommandHasTheLimitToo) {
  // Long enough for bash to start and write on a busy machine.
  LocalOutput output = HXDBExecutor(limit(1.5)).ExecuteLocalCommand("echo started; exec sleep 30");
  EXPECT_EQ(output.Output, "started\n");
  EXPECT_EQ(errorText(output.Outcome), "timed out after 1.5 s");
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
    CommandList list = bashList({"exec sleep 30"});
    HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
    EXPECT_EQ(errorText((*list)[0].Outcome), c.error);
    EXPECT_EQ(errorText(HXDBExecutor(options).ExecuteLocalCommand("exec sleep 30").Outcome), c.error);
  }
}

// A fresh pseudo-terminal: the side the program writes to, and ours.
struct Terminal {
  int program = -1;
  int ours = -1;
  Terminal() {
    ours = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ours < 0 || ::grantpt(ours) != 0 || ::unlockpt(ours) != 0) return;
    const char* name = ::ptsname(ours);
    if (name != nullptr) program = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    if (program >= 0) ::close(program);
    if (ours >= 0) ::close(ours);
  }
  std::string Drain() const {
    int flags = ::fcntl(ours, F_GETFL);
    ::fcntl(ours, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(ours, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    return text;
  }
};

TEST(ExecutorTimersTest, ProgressIsDrawnAfterASecondAndErasedAtTheEnd) {
  Terminal terminal;
  ASSERT_GE(terminal.program, 0) << "no pseudo-terminal";
  RunOptions options;
  options.ProgressFd = terminal.program;
  CommandList list = bashList({"exit 0", "exit 2", "sleep 3", "sleep 3", "sleep 3", "sleep 3"});
  RemoteOutput output = HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_EQ(output.NumErrors, 1);
  std::string drawn = terminal.Drain();
  // Redraws in place, none before a second has passed, then the line erased.
  EXPECT_THAT(drawn, MatchesRegex("(\r[0-6]/6 done, [01] failed, ([1-9]|[1-9][0-9])\\.[0-9] s[^\r]*\x1b\\[K)+"
                                  "\r\x1b\\[K"));
  // Once the first two have answered, the line names the next two.
  EXPECT_THAT(drawn, HasSubstr(" s; waiting for h2, h3 and 2 more\x1b[K"));
  EXPECT_THAT(drawn, HasSubstr("\r2/6 done, 1 failed, "));
}

TEST(ExecutorTimersTest, NoTerminalNoProgress) {
  // The options' default draws nowhere: only the commands' own output.
  CommandList list = bashList({"sleep 1.2; echo done"});
  RemoteOutput output = HXDBExecutor(RunOptions{}).ExecuteClusterCommand(SCOPE_HOSTS, list);
  EXPECT_EQ((*list)[0].Stdout, "done\n");
  EXPECT_EQ(output.NumErrors, 0);
}

}  // namespace
}  // namespace cluster
