// Which commands an interrupt cut short: those it found running that then
// failed, and those it kept from starting; a command that had ended before
// the signal answered, and keeps its own ending.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/child_process.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

// Runs until SIGTERM, then fails with status 3.
std::string worker(const std::string& dir, int i) {
  return "trap 'exit 3' TERM; touch " + dir + "/ready." + std::to_string(i) +
         "; for t in $(seq 600); do sleep 0.05; done; exit 9";
}

// Ignores SIGTERM and ends well: waits until the given files exist and the
// process whose pid is in gone (if any) has ended, then sends SIGTERM to
// the executor's process.
std::string sender(const std::string& dir, const std::vector<std::string>& files, const std::string& gone = "") {
  std::string wait = "trap '' TERM\nfor n in $(seq 600); do ok=1\n";
  for (const auto& file : files) wait += "  [ -e " + dir + "/" + file + " ] || ok=0\n";
  if (!gone.empty()) {
    // An ended child stays a zombie until it is reaped; that counts as ended.
    wait += "  p=$(cat " + dir + "/" + gone +
            " 2>/dev/null) || ok=0\n"
            "  [ -z \"$p\" ] || ! [ -e /proc/$p ] || grep -q ') Z' /proc/$p/stat || ok=0\n";
  }
  return wait + "  [ $ok = 1 ] && break; sleep 0.05\ndone\nkill -TERM $PPID\n";
}

TEST(ExecutorCutShortTest, RunningCommandsThatThenFailWereCutShortOthersAnswered) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  CommandList list = BashList({
      "echo $$ > " + d + "/answered.pid; echo done early >&2; exit 5",  // ends before the signal
      worker(d, 0), worker(d, 1),
      sender(d, {"ready.0", "ready.1"}, "answered.pid"),  // gets the signal, and ends well anyway
  });

  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

  EXPECT_EQ(output.Interrupted, SIGTERM);
  EXPECT_EQ(output.NumCutShort, 2);
  EXPECT_EQ(output.NumErrors, 3);
  const ShellCommand& answered = (*list)[0];
  EXPECT_EQ(answered.Ending, RunEnding::Own);
  EXPECT_EQ(OutcomeText(answered.Outcome), "exit status 5");
  EXPECT_EQ(answered.Stderr, "done early\n");
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*list)[i].Ending, RunEnding::Interrupted);
    EXPECT_EQ(OutcomeText((*list)[i].Outcome), "exit status 3");
  }
  EXPECT_EQ((*list)[3].Ending, RunEnding::Own);
  EXPECT_EQ(OutcomeText((*list)[3].Outcome), "<none>");
}

TEST(ExecutorCutShortTest, CommandsWaitingForRoomAreNotStartedAfterTheSignal) {
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  std::string got = testsupport::RunInChild([&d] {
    std::vector<std::string> scripts = {sender(d, {"ready.0", "ready.1"}), worker(d, 0), worker(d, 1)};
    for (int i = 2; i < 10; ++i) scripts.push_back(worker(d, i));
    CommandList list = BashList(scripts);
    // Room for three children at once, never four: each holds two pipe
    // ends and an exit notice, and needs five descriptors while it starts.
    rlim_t room = testsupport::OpenFileLimitLeaving(12);
    rlimit limit{room, room};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("cannot set the limit");

    RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

    std::string faults;
    int notStarted = 0;
    if (output.Interrupted != SIGTERM) faults += "not interrupted by SIGTERM\n";
    if (OutcomeText((*list)[0].Outcome) != "<none>") faults += "the sender failed\n";
    for (std::size_t i = 1; i < list->size(); ++i) {
      const ShellCommand& entry = (*list)[i];
      std::string error = OutcomeText(entry.Outcome);
      // One that started late may get the signal before it set its trap.
      bool interrupted = entry.Ending == RunEnding::Interrupted && (error == "exit status 3" || i > 2);
      bool kept =
          entry.Ending == RunEnding::NotStarted && error == "interrupted by SIGTERM before its command was started";
      if (kept) ++notStarted;
      if (!(interrupted || (kept && i > 2))) faults += std::to_string(i) + ": " + error + "\n";
    }
    if (notStarted == 0) faults += "every command started\n";
    if (output.NumCutShort != 10) faults += "cut short: " + std::to_string(output.NumCutShort) + "\n";
    return faults;
  });
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace cluster
