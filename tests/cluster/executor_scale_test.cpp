// The executor at the size of a large cluster: hundreds of children that
// all run out of time end within the limit and the kill grace, and while
// hundreds of slow starts go on, a signal stops further starts at once and
// the listener still hears that commands are waited for.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/child_environment.h"
#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using namespace std::chrono_literals;
using testsupport::BashList;
using testsupport::OutcomeText;

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// Whether the process whose pid is the first line of path still runs (a
// zombie runs no more).
bool stillRuns(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// Notes when each start and each wake-up came; with sent, the starts made
// once that file was there (the signal had been sent before it was made).
class Notes : public RunListener {
 public:
  explicit Notes(std::string sent = "") : sent_(std::move(sent)) {}
  std::optional<Clock::time_point> Began(const std::vector<ShellCommand>& /*list*/, Clock::time_point now) override {
    return now;
  }
  void Started(const ShellCommand& /*entry*/) override {
    lastStart = Clock::now();
    starts++;
    if (!sent_.empty() && ::access(sent_.c_str(), F_OK) == 0) startsAfterTheSignal++;
  }
  void Finished(const ShellCommand& /*entry*/) override {}
  std::optional<Clock::time_point> Waiting(Clock::time_point now) override {
    if (starts > 0 && !firstWaitingAfterAStart) firstWaitingAfterAStart = now;
    return now + 20ms;
  }
  void Ended(const sigset_t* /*sleepMask*/) override {}

  int starts = 0;
  int startsAfterTheSignal = 0;
  Clock::time_point lastStart{};
  std::optional<Clock::time_point> firstWaitingAfterAStart;

 private:
  std::string sent_;
};

TEST(ExecutorScaleTest, HundredsOfTimedOutChildrenEndWithinTheLimitAndTheGrace) {
  testsupport::TempDir dir;
  const int count = 300;
  std::vector<std::string> scripts;
  for (int i = 0; i < count; ++i) {
    // Every third leaves a member in its group that is deaf to SIGTERM and
    // holds none of the outputs: only the SIGKILL after the grace ends it.
    scripts.push_back(i % 3 == 0 ? "(trap '' TERM; exec sleep 60) </dev/null >/dev/null 2>&1 & echo $! > " +
                                       (dir / ("member" + std::to_string(i))) + "; exec sleep 60"
                                 : "exec sleep 60");
  }
  CommandList list = BashList(scripts);
  RunOptions options;
  // Long enough for bash to start the member on a busy machine.
  options.TimeLimitSeconds = 2;
  options.Timers.KillGrace = 1s;
  auto notes = std::make_shared<Notes>();
  RemoteOutput output = HXDBExecutor(options, notes).ExecuteClusterCommand(SCOPE_HOSTS, list);
  Clock::time_point end = Clock::now();
  EXPECT_EQ(output.NumErrors, count);
  for (const ShellCommand& entry : *list) {
    EXPECT_EQ(OutcomeText(entry.Outcome), "timed out after 2 s") << entry.Host;
    EXPECT_EQ(entry.Ending, RunEnding::TimedOut) << entry.Host;
  }
  // The last child's limit and grace, with room for a busy machine.
  EXPECT_LT(seconds(end - notes->lastStart), 2 + 1 + 3.0);
  int left = 0;
  for (int i = 0; i < count; i += 3) {
    std::string file = dir / ("member" + std::to_string(i));
    for (int tries = 0; tries < 300 && stillRuns(file); ++tries) ::usleep(10'000);
    if (stillRuns(file)) left++;
  }
  EXPECT_EQ(left, 0) << "deaf members still running";
}

// Each start copies a megabyte of environment into the new program, and
// exec waits for that: hundreds of starts take a while.
std::shared_ptr<const ChildEnvironment> heavyEnvironment() {
  std::vector<std::pair<std::string, std::string>> settings;
  for (int i = 0; i < 64; ++i)
    settings.emplace_back("TUVO_BULK_" + std::to_string(i), std::string(std::size_t{16} * 1024, 'x'));
  return std::make_shared<const ChildEnvironment>(settings);
}

TEST(ExecutorScaleTest, DuringSlowStartsASignalStopsFurtherStartsAndTheListenerIsTold) {
  testsupport::TempDir dir;
  const std::string sent = dir / "sent";
  const int count = 400;
  auto environment = heavyEnvironment();
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "a signal during the starts" : "no signal");
    // The first sends SIGINT to this process, and then makes the file that
    // says so; the others run until they are told to end.
    std::vector<std::string> scripts(count, signalled ? "exec sleep 30" : "exit 0");
    if (signalled) scripts[0] = "kill -INT $PPID; : > " + sent + "; exec sleep 30";
    CommandList list = BashList(scripts);
    for (ShellCommand& entry : *list) entry.Command.SetEnvironment(environment);
    auto notes = std::make_shared<Notes>(signalled ? sent : "");
    RemoteOutput output = HXDBExecutor(RunOptions{}, notes).ExecuteClusterCommand(SCOPE_HOSTS, list);
    if (!signalled) {
      EXPECT_EQ(output.NumErrors, 0);
      // The listener's wake-ups came while the starts went on.
      ASSERT_TRUE(notes->firstWaitingAfterAStart.has_value());
      EXPECT_LT(*notes->firstWaitingAfterAStart, notes->lastStart);
      continue;
    }
    EXPECT_EQ(output.Interrupted, SIGINT);
    // One start may have been under way as the signal came.
    EXPECT_LE(notes->startsAfterTheSignal, 1);
    int notStarted = 0;
    for (const ShellCommand& entry : *list) {
      if (entry.Ending != RunEnding::NotStarted) continue;
      EXPECT_EQ(OutcomeText(entry.Outcome), "interrupted by SIGINT before its command was started");
      notStarted++;
    }
    EXPECT_EQ(notStarted, count - notes->starts);
    EXPECT_GT(notStarted, 0) << "the starts were over before the signal came";
    EXPECT_EQ(output.NumCutShort, count);
  }
}

}  // namespace
}  // namespace cluster
