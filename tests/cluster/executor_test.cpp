#include "cluster/executor.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bash_list.h"
#include "support/scopes.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;
using testsupport::EveryHost;
using testsupport::SyncHosts;

// Takes a ready argument vector, so a case can start a program with no shell in between. Through
// bash, a missing program would show as the shell's own exit status instead of the executor's
// "executable file not found" error.
ShellCommand commandFor(Args args) { return NewShellCommand(SCOPE_HOSTS, HostWiseContent, "here", std::move(args)); }

TEST(ExecutorTest, EmptyListRunsNothing) {
  HXDBExecutor executor;
  // The second list is a null pointer, not an empty vector. Both must give a summary whose
  // Commands can be dereferenced.
  for (const CommandList& list : {std::make_shared<std::vector<ShellCommand>>(), CommandList{}}) {
    RemoteOutput output = executor.ExecuteClusterCommand(EveryHost, list);
    EXPECT_EQ(output.NumErrors, 0);
    ASSERT_NE(output.Commands, nullptr);
    EXPECT_THAT(*output.Commands, IsEmpty());
    EXPECT_THAT(output.FailedCommands, IsEmpty());
  }
}

TEST(ExecutorTest, AllSucceed) {
  CommandList list = BashList({"echo zero", "echo one", "echo two"});
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ(output.NumErrors, 0);
  EXPECT_THAT(output.FailedCommands, IsEmpty());
  const char* expected[] = {"zero\n", "one\n", "two\n"};
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_TRUE((*list)[i].Completed);
    EXPECT_EQ((*list)[i].Stdout, expected[i]);
    // An outcome tests true on success and false when it holds an error.
    EXPECT_TRUE((*list)[i].Outcome);
  }
}

TEST(ExecutorTest, FailedCommandsFollowListOrderNotEndOrder) {
  // Entry 3 fails at once, entry 1 only after a while.
  CommandList list = BashList({"true", "sleep 0.3; exit 3", "true", "exit 5"});
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ(output.NumErrors, 2);
  // The failed commands are compared by address: they point into the caller's vector, so they hold
  // only while that vector is alive and not reallocated. Entry 3 ends about 0.3 s before entry 1,
  // yet index 1 must come first.
  EXPECT_THAT(output.FailedCommands, ElementsAre(&(*list)[1], &(*list)[3]));
  EXPECT_EQ(OutcomeText((*list)[1].Outcome), "exit status 3");
  EXPECT_EQ(OutcomeText((*list)[3].Outcome), "exit status 5");
}

TEST(ExecutorTest, OutcomeOfOneCommand) {
  struct Case {
    const char* name;
    Args args;
    std::string stdoutText;
    std::string stderrText;
    std::string error;
  } cases[] = {
      {"failure keeps its output", {"bash", "-c", "echo out; echo err >&2; exit 1"}, "out\n", "err\n", "exit status 1"},
      {"success keeps its error output", {"bash", "-c", "echo warn >&2"}, "", "warn\n", "<none>"},
      {"killed", {"bash", "-c", "echo before; kill -KILL $$"}, "before\n", "", "signal: killed"},
      {"terminated", {"bash", "-c", "kill -TERM $$"}, "", "", "signal: terminated"},
      {"standard input is empty", {"cat"}, "", "", "<none>"},
      {"standard input is the null device", {"readlink", "/proc/self/fd/0"}, "/dev/null\n", "", "<none>"},
      {"outputs closed long before the end",
       {"bash", "-c", "echo early; exec >&- 2>&-; sleep 0.3; exit 7"},
       "early\n",
       "",
       "exit status 7"},
      {"program not in PATH",
       {"nosuch-tuvo-program", "-x"},
       "",
       "",
       R"(exec: "nosuch-tuvo-program": executable file not found in $PATH)"},
      {"program not executable", {"/dev/null"}, "", "", R"(exec: "/dev/null": permission denied)"},
      {"program missing",
       {"/nonexistent/tuvo-program"},
       "",
       "",
       R"(exec: "/nonexistent/tuvo-program": no such file or directory)"},
      // A descriptor our caller opened without close-on-exec would show as 4 here.
      {"no descriptor but 0, 1 and 2 inherited", {"ls", "/proc/self/fd"}, "0\n1\n2\n3\n", "", "<none>"},
  };
  // Takes a low number that a child would inherit unless the executor keeps it out. In the listing
  // case, 3 is the descriptor ls itself opens to read the directory; an inherited one would push
  // that up or add a line.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = std::make_shared<std::vector<ShellCommand>>();
    list->push_back(commandFor(c.args));
    RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
    const ShellCommand& entry = list->front();
    // Completed means dealt with, not successful: it is expected even where the program could not
    // be started.
    EXPECT_TRUE(entry.Completed);
    EXPECT_EQ(entry.Stdout, c.stdoutText);
    EXPECT_EQ(entry.Stderr, c.stderrText);
    EXPECT_EQ(OutcomeText(entry.Outcome), c.error);
    EXPECT_EQ(output.NumErrors, entry.Outcome ? 0 : 1);
    EXPECT_EQ(output.FailedCommands.size(), entry.Outcome ? 0u : 1u);
  }
  ::close(leaked);
}

TEST(ExecutorTest, MegabytesOnBothStreamsAtOnce) {
  // Both streams are written at the same time, by several children at once:
  // a reader that drained one stream first would stall them.
  const std::string script = "(yes o | head -c 4000000) & (yes e | head -c 4000000 >&2) & wait";
  // Each stream carries far more than a pipe holds, so a child blocks until its reader catches up.
  // The byte checks below also show that no "e" strayed into standard output, nor an "o" into
  // standard error.
  CommandList list = BashList({script, script, script});
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ(output.NumErrors, 0);
  for (const auto& entry : *list) {
    ASSERT_EQ(entry.Stdout.size(), 4000000u);
    ASSERT_EQ(entry.Stderr.size(), 4000000u);
    EXPECT_EQ(entry.Stdout.find_first_not_of("o\n"), std::string::npos);
    EXPECT_EQ(entry.Stderr.find_first_not_of("e\n"), std::string::npos);
  }
}

TEST(ExecutorTest, ManyChildrenEachKeepTheirOwnOutput) {
  std::vector<std::string> scripts;
  for (int i = 0; i < 300; ++i) {
    // Every text carries its index and stream, so output filed under the wrong entry or stream
    // shows: entry 7 must hold exactly "out 7" and "err 7".
    scripts.push_back("echo out " + std::to_string(i) + "; echo err " + std::to_string(i) + " >&2");
  }
  CommandList list = BashList(scripts);
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ(output.NumErrors, 0);
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ((*list)[i].Stdout, "out " + std::to_string(i) + "\n");
    EXPECT_EQ((*list)[i].Stderr, "err " + std::to_string(i) + "\n");
  }
}

TEST(ExecutorTest, ResultsShareTheCallersListAndKeepTheScope) {
  CommandList list = BashList({"echo a", "exit 2"});
  (*list)[0].Scope = SCOPE_HOSTS;
  (*list)[1].Scope = EveryHost;
  // The scope given here differs from that of both entries. It ends up in the summary alone: it
  // neither overwrites the entries' scopes nor keeps them from running.
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SyncHosts, list);
  EXPECT_EQ(output.Scope, SyncHosts);
  // Compares the pointers, not the contents: the summary must share the caller's vector, not a
  // copy of it.
  EXPECT_EQ(output.Commands, list);
  EXPECT_EQ((*list)[0].Scope, SCOPE_HOSTS);
  EXPECT_EQ((*list)[0].Stdout, "a\n");
  EXPECT_TRUE((*list)[1].Completed);
  ASSERT_EQ(output.FailedCommands.size(), 1u);
  EXPECT_EQ(output.FailedCommands.front(), &(*list)[1]);
}

TEST(ExecutorTest, CompletedEntryIsNotRunAgain) {
  CommandList list = BashList({"echo again"});
  (*list)[0].Completed = true;
  (*list)[0].Stdout = "earlier";
  (*list)[0].Outcome = operating::Error("exit status 9");
  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ((*list)[0].Stdout, "earlier");
  // A skipped entry still counts by the outcome it came with, so the earlier failure gives one
  // error. Had the command run, it would have succeeded and left "again" as its output.
  EXPECT_EQ(output.NumErrors, 1);
}

// The first case alternates between the streams, so its order survives only if both go into the
// same channel; reading two separate pipes could not tell which line came first.
TEST(ExecutorTest, LocalCommandMergesBothStreamsInOrder) {
  struct Case {
    std::string text;
    std::string output;
    std::string error;
  } cases[] = {
      {"echo one; echo two >&2; echo three", "one\ntwo\nthree\n", "<none>"},
      {"echo gone >&2; exit 4", "gone\n", "exit status 4"},
      {"cat", "", "<none>"},
  };
  // One executor serves all the cases, so a failed command must not affect the next one.
  HXDBExecutor executor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LocalOutput output = executor.ExecuteLocalCommand(c.text);
    EXPECT_EQ(output.Output, c.output);
    EXPECT_EQ(OutcomeText(output.Outcome), c.error);
  }
}

}  // namespace
}  // namespace cluster
