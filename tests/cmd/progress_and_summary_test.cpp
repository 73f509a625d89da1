// The progress line and the summary, on real cluster models and run results,
// with the logger's three streams captured in memory.
#include "cmd/progress_and_summary.h"

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cluster/cluster.h"
#include "cluster/shell_command.h"
#include "cmd/catalogue.h"
#include "hxlog/logger.h"
#include "support/memory_stream.h"
#include "support/segment_rows.h"

namespace cmd {
namespace {

using testsupport::MemoryStream;

// Builds cluster models and run results in memory, lets the code under test render them, and
// compares whole texts. Ran makes one finished command, RunResult gathers such commands into a
// ClusterData, and GenerateStatusReport or GenerateOutput writes through the global logger. The
// fixture swaps that logger for one on three memory streams, for stdout, stderr and the log file,
// and puts the former one back afterwards. The streams gather text for the length of a test, so
// after a second call they hold the output of both unless the test clears them.
class ProgressAndSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCatalogueMessages();
    // Moved aside before the next line overwrites the global, as assigning over it would destroy
    // the logger that TearDown hands back.
    saved_ = std::move(hxlog::logger);
    hxlog::logger = hxlog::NewLogger(out_, err_, file_, "test.log", hxlog::VerbosityInfo, "tuvo_cli");
    // An empty prefix in front of each line makes the output exactly predictable, so the tests can
    // compare whole texts and not mere fragments.
    hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  }
  void TearDown() override { hxlog::logger = std::move(saved_); }

  // The fixture keeps its own references beside those it gives the logger, so a test can read the
  // text back or clear it between calls.
  std::shared_ptr<MemoryStream> out_ = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> err_ = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> file_ = std::make_shared<MemoryStream>();

 private:
  std::unique_ptr<hxlog::HxLogger> saved_;
};

using Rows = testsupport::SegmentRows;

// Each row is content id, role and host. Content -1 is the coordinator as "p" and its standby as
// "m"; the ids from 0 up are segments. Five distinct hosts here: cdw, scdw and sdw1 to sdw3, whose
// mirrors add no further host.
const Rows kStandbyAlone = {{-1, "p", "cdw"}, {-1, "m", "scdw"}, {0, "p", "sdw1"}, {0, "m", "sdw2"},
                            {1, "p", "sdw2"}, {1, "m", "sdw3"},  {2, "p", "sdw3"}, {2, "m", "sdw1"}};
const Rows kNoStandby = {{-1, "p", "cdw"}, {0, "p", "sdw1"}, {1, "p", "sdw2"}, {2, "p", "sdw3"}};
// The standby lives on sdw1, which also holds a segment: four distinct hosts, not five.
const Rows kStandbyShared = {{-1, "p", "cdw"}, {-1, "m", "sdw1"}, {0, "p", "sdw1"}, {1, "p", "sdw2"}, {2, "p", "sdw3"}};
// Here the coordinator itself sits on a segment host, so leaving out "the coordinator's host"
// would also lose segment 0.
const Rows kCoordinatorShared = {
    {-1, "p", "sdw1"}, {-1, "m", "scdw"}, {0, "p", "sdw1"}, {1, "p", "sdw2"}, {2, "p", "sdw3"}};

// One layout and command with the line expected for them. numHosts is the number of hosts the
// command runs on, set by hand and not worked out from rows; for sync on kStandbyAlone it is 4 and
// not 5, as the files come from the coordinator host.
struct ProgressCase {
  const char* layout;
  const Rows* rows;
  command* record;
  std::int64_t numHosts;
  const char* line;
};

TEST_F(ProgressAndSummaryTest, ProgressLineNamesEachHostOnce) {
  // The segment count is numHosts less the hosts named apart. Start on kStandbyAlone: 5 -
  // coordinator - standby = 3. With the standby on sdw1: 4 - coordinator = 3, and the standby goes
  // unnamed because its host already counts as a segment host. Sync subtracts the standby alone: 4
  // - 1 = 3. The last case pairs numHosts 2 with rows of three segment hosts and expects 1, so the
  // number follows NumHosts, not the rows.
  const std::vector<ProgressCase> cases = {
      {"standby alone", &kStandbyAlone, &StartCommand, 5,
       "Starting TUVO on coordinator host, standby coordinator host, and 3 segment hosts...\n"},
      {"no standby", &kNoStandby, &StartCommand, 4, "Starting TUVO on coordinator host and 3 segment hosts...\n"},
      {"standby shares a segment host", &kStandbyShared, &StopCommand, 4,
       "Stopping TUVO on coordinator host and 3 segment hosts...\n"},
      {"sync, standby alone", &kStandbyAlone, &SyncCommand, 4,
       "Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment "
       "hosts...\n"},
      {"sync, no standby", &kNoStandby, &SyncCommand, 3,
       "Syncing TUVO configuration files from coordinator host to 3 segment hosts...\n"},
      {"sync, coordinator shares a segment host", &kCoordinatorShared, &SyncCommand, 4,
       "Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment "
       "hosts...\n"},
      {"one segment host", &kNoStandby, &StatusCommand, 2,
       "Checking status of TUVO servers on coordinator host and 1 segment host...\n"},
  };
  for (const auto& c : cases) {
    // Stdout is emptied for each case, while the log file stream keeps growing.
    out_->Clear();
    ClusterData data;
    data.Cluster = testsupport::ClusterOfRows(*c.rows);
    data.NumHosts = c.numHosts;
    GenerateStatusReport(*c.record, data);
    EXPECT_EQ(out_->Text(), c.line) << c.layout;
    const std::string file = file_->Text();
    const std::string line = out_->Text();
    // The file still holds the lines of earlier cases, so its tail, as long as this case's line,
    // is what must match. Were the file shorter than the line, the subtraction would wrap and
    // substr would throw.
    EXPECT_EQ(file.substr(file.size() - line.size()), line) << c.layout;
  }
  // Checked once after the loop: stderr was never cleared, so this covers every case.
  EXPECT_EQ(err_->Text(), "");
}

TEST_F(ProgressAndSummaryTest, DeprecatedCommandsPrintTheirBannerWithTheProgressLine) {
  ClusterData data;
  data.Cluster = testsupport::ClusterOfRows(kNoStandby);
  data.NumHosts = 4;
  GenerateStatusReport(ResetCommand, data);
  // Parentheses matter here: with braces this would be the two characters "M*", 77 being taken as
  // a character code.
  const std::string stars(77, '*');
  EXPECT_EQ(out_->Text(), stars +
                              "\n* DEPRECATION NOTICE:\n* The \"tuvo cluster reset\" command is deprecated and will "
                              "be removed\n* in a future release of TUVO.\n" +
                              stars + "\n\nResetting TUVO on coordinator host and 3 segment hosts...\n");
}

// Nothing is executed; the record is filled in as if the command had ended. Outcome stays at its
// successful default unless failed is set, and Ending is left alone, so tests about interrupts,
// timeouts and failed starts set it themselves.
cluster::ShellCommand Ran(const std::string& host, const std::string& out, const std::string& err, bool failed) {
  cluster::ShellCommand command = cluster::NewShellCommand(cluster::SCOPE_HOSTS, -2, host, {"true"});
  command.Stdout = out;
  command.Stderr = err;
  if (failed) command.Outcome = operating::Error("exit status 1");
  command.Completed = true;
  return command;
}

// Derives the failure count and the failed list from each Outcome, so a test must settle the
// outcomes before it calls this. Cluster stays empty; tests whose text depends on which host is
// the coordinator's fill it in afterwards.
ClusterData RunResult(std::vector<cluster::ShellCommand> commands) {
  ClusterData data;
  // The size is read before the commands are moved away below.
  data.NumHosts = static_cast<std::int64_t>(commands.size());
  cluster::RemoteOutput output;
  output.Commands = std::make_shared<std::vector<cluster::ShellCommand>>(std::move(commands));
  for (auto& command : *output.Commands) {
    if (!command.Outcome) {
      output.NumErrors++;
      // These pointers reach into the shared vector, which is why the commands are moved to their
      // final place first. Moving output later moves the shared pointer and not the elements, so
      // they stay valid as long as the vector is neither resized nor released.
      output.FailedCommands.push_back(&command);
    }
  }
  data.Output = std::move(output);
  return data;
}

// A warning on the stderr of a host that succeeded is not shown: err_ stays empty. The noun
// follows the number of hosts, "5 hosts" but "1 host".
TEST_F(ProgressAndSummaryTest, SuccessCountsTheHostsRun) {
  ClusterData five = RunResult({Ran("a", "", "", false), Ran("b", "", "warning\n", false), Ran("c", "", "", false),
                                Ran("d", "", "", false), Ran("e", "", "", false)});
  EXPECT_TRUE(GenerateOutput(StartCommand, five).ok());
  ClusterData one = RunResult({Ran("a", "ok\n", "", false)});
  EXPECT_TRUE(GenerateOutput(StatusCommand, one).ok());
  EXPECT_EQ(out_->Text(), "TUVO started successfully on 5 out of 5 hosts\nTUVO is running on 1 out of 1 host\n");
  EXPECT_EQ(err_->Text(), "");
}

// An entry is the captured text split at newlines, cut to two pieces. "one line\n" splits into
// "one line" and "", hence the blank line after it; "first\nsecond\n" has a third, empty piece,
// hence "second..."; "only stdout" is a single piece and gets one newline.
TEST_F(ProgressAndSummaryTest, FailureListKeepsTwoLinesOfEachFailedHostInListOrder) {
  ClusterData data = RunResult({
      Ran("sdw1", "", "one line\n", true),                // the empty last piece shows as an empty line
      Ran("sdw2", "", "", false),                         // succeeded: not listed
      Ran("sdw3", "ignored\n", "first\nsecond\n", true),  // a third (empty) piece adds "..."
      Ran("sdw4", "only stdout", "", true),               // stdout stands in for empty stderr
      Ran("sdw5", "", "", true),                          // nothing captured at all
      Ran("sdw6", "", "a\nb\nc\nd", true),
  });
  auto err = GenerateOutput(StartCommand, data);
  const std::string list =
      "sdw1 ==> one line\n\n"
      "sdw3 ==> first\nsecond...\n"
      "sdw4 ==> only stdout\n"
      "sdw5 ==> \n"
      "sdw6 ==> a\nb...\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(out_->Text(), "ERROR: TUVO failed to start on 5 out of 6 hosts\n");
  EXPECT_EQ(err_->Text(), list);
  // The log file receives both console streams, the summary line before the list.
  EXPECT_EQ(file_->Text(), out_->Text() + list);
}

TEST_F(ProgressAndSummaryTest, ALongLineIsCutWhereATerminalAndALogCanCarryIt) {
  // One line of 16 MiB, as a one-line JSON or a progress bar drawn with \r
  // gives; the entry keeps its start, the run report the whole.
  const std::string huge(16 << 20, 'x');
  // 4095 + 2 + 4 = 4101 bytes. A cut at 4096 would keep half of the two-byte character, so the
  // entry is expected to stop at 4095.
  const std::string wide = std::string(4095, 'a') + "\xc3\xa9" + "tail";  // é across the cut
  ClusterData data = RunResult({
      Ran("sdw1", "", huge, true), Ran("sdw2", "", "short\n" + huge + "\nmore\n", true),
      Ran("sdw3", huge + "\n", "", true),                                                 // stdout stands in, cut alike
      Ran("sdw4", "", wide, true), Ran("sdw5", "", std::string(4096, 'b') + "\n", true),  // exactly as long as is shown
  });
  auto err = GenerateOutput(StartCommand, data);
  const std::string start(4096, 'x');
  // The limit applies to each shown line, not to the entry: sdw2 keeps its short first line and
  // has its second cut, with "..." after the cut note for the lines that follow. 16 << 20 is the
  // 16777216 in the note. The 4096 bytes of sdw5 fit exactly and carry no note.
  const std::string list = "sdw1 ==> " + start + " [cut at 4096 of 16777216 bytes]\n" + "sdw2 ==> short\n" + start +
                           " [cut at 4096 of 16777216 bytes]...\n" + "sdw3 ==> " + start +
                           " [cut at 4096 of 16777216 bytes]\n\n" + "sdw4 ==> " + std::string(4095, 'a') +
                           " [cut at 4095 of 4101 bytes]\n" + "sdw5 ==> " + std::string(4096, 'b') + "\n\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(err_->Text(), list);
  EXPECT_EQ(file_->Text(), out_->Text() + list);
}

TEST_F(ProgressAndSummaryTest, GroupedListFoldsHostsWhoseEntriesShowTheSameLines) {
  const std::string note = "Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.\r\n";
  std::vector<cluster::ShellCommand> ran;
  for (int n = 1; n <= 12; ++n) {
    const std::string host = fmt::format("sdw{:02}", n);
    // Tested first, so that sdw03 stands alone. Of the rest, 4, 8 and 12 succeed, 9 to 11 fail
    // with text on stdout, and 1, 2, 5, 6 and 7 fail with the same two shown lines.
    if (n == 3) {
      ran.push_back(Ran(host, "", "disk full\n", true));  // failed alone: its entry as ungrouped
    } else if (n % 4 == 0) {
      ran.push_back(Ran(host, "", "", false));  // succeeded: not listed
    } else if (n >= 9) {
      ran.push_back(Ran(host, "not running\n", "", true));
    } else {
      // The same shown lines, one of them after ssh's note.
      ran.push_back(Ran(host, "", (n == 5 ? note : "") + "bad TUVO_HOME\nsee the log\nthird\n", true));
    }
  }
  ran.push_back(Ran("cdw", "not running\n", "", true));
  ClusterData data = RunResult(ran);
  data.GroupFailures = true;
  auto err = GenerateOutput(StatusCommand, data);
  // Groups appear in the order of their first failed host: sdw01, sdw03, sdw09. cdw ran last and
  // joins the third group, yet is named first in it. A host alone gets no count. In total 5 + 1 +
  // 4 = 10 of 13 hosts failed.
  const std::string list =
      "sdw[01-02,05-07] (5 hosts) ==> bad TUVO_HOME\nsee the log...\n"
      "sdw03 ==> disk full\n\n"
      "cdw,sdw[09-11] (4 hosts) ==> not running\n\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  // The summary line counts hosts as ever.
  EXPECT_EQ(out_->Text(), "ERROR: TUVO is not running on 10 out of 13 hosts\n");
  EXPECT_EQ(err_->Text(), list);
  EXPECT_EQ(file_->Text(), out_->Text() + list);
}

TEST_F(ProgressAndSummaryTest, GroupedListOfHostsThatAllFailedDifferentlyIsTheUsualList) {
  ClusterData data = RunResult({
      Ran("sdw1", "", "one line\n", true),
      Ran("sdw3", "ignored\n", "first\nsecond\n", true),
      Ran("sdw4", "only stdout", "", true),
      Ran("sdw5", "", "", true),
  });
  // Built from a copy of the commands, so this result has its own vector and its own pointers to
  // the failed ones.
  ClusterData grouped = RunResult(std::vector<cluster::ShellCommand>(*data.Output->Commands));
  grouped.GroupFailures = true;
  auto plain = GenerateOutput(StartCommand, data);
  // Taken between the two calls, since stderr goes on growing; after the second call it must hold
  // this same text twice.
  const std::string plainErr = err_->Text();
  auto folded = GenerateOutput(StartCommand, grouped);
  ASSERT_FALSE(plain.ok());
  ASSERT_FALSE(folded.ok());
  EXPECT_EQ(folded.error().Message(), plain.error().Message());
  EXPECT_EQ(err_->Text(), plainErr + plainErr);
}

TEST_F(ProgressAndSummaryTest, CommandThatCouldNotStartGivesItsReason) {
  cluster::ShellCommand missing = Ran("sdw3", "", "", true);
  missing.Outcome = operating::Error(R"(exec: "ssh": executable file not found in $PATH)");
  // Ending is what brings the Outcome's message into the entry. sdw1 also has an Outcome, "exit
  // status 1", but its entry stays empty.
  missing.Ending = cluster::RunEnding::NotStarted;
  // A command that ran and failed without a word keeps its empty entry.
  ClusterData data = RunResult({Ran("sdw1", "", "", true), missing});
  auto err = GenerateOutput(StatusCommand, data);
  const std::string list = "sdw1 ==> \nsdw3 ==> exec: \"ssh\": executable file not found in $PATH\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(err_->Text(), list);
  EXPECT_EQ(file_->Text(), out_->Text() + list);
}

TEST_F(ProgressAndSummaryTest, SshsNoteOnAFirstContactIsNoReason) {
  const std::string note = "Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.\r\n";
  // The note is dropped wherever it stands, and the name in it need not be that of the host that
  // ran: sdw2, sdw3 and sdw4 carry one about sdw1. The line of sdw5 ends in a bare newline without
  // the carriage return, so it counts as ordinary output and is kept.
  ClusterData data = RunResult({
      Ran("sdw1", "", note + "first\nsecond\n", true),  // the reason's two lines, as without the note
      Ran("sdw2", "written to stdout\n", note, true),   // stderr holds only the note: stdout shows
      Ran("sdw3", "", note, true),                      // nothing else at all
      Ran("sdw4", "", "refused\r\n" + note, true),      // after the reason
      Ran("sdw5", "", "Warning: Permanently added 'sdw5' (ED25519) to the list of known hosts\n", true),
  });
  auto err = GenerateOutput(StatusCommand, data);
  const std::string list =
      "sdw1 ==> first\nsecond...\n"
      "sdw2 ==> written to stdout\n\n"
      "sdw3 ==> \n"
      "sdw4 ==> refused\r\n\n"
      "sdw5 ==> Warning: Permanently added 'sdw5' (ED25519) to the list of known hosts\n\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(err_->Text(), list);
  EXPECT_EQ(file_->Text(), out_->Text() + list);
}

TEST_F(ProgressAndSummaryTest, InterruptedRunSaysWhichHostsWereCutShortAndWhereCommandsMayGoOn) {
  auto cut = [](cluster::ShellCommand command) {
    command.Ending = cluster::RunEnding::Interrupted;
    return command;
  };
  cluster::ShellCommand notStarted = Ran("sdw3", "", "", true);
  notStarted.Outcome = operating::Error("interrupted by SIGINT before its command was started");
  notStarted.Ending = cluster::RunEnding::NotStarted;
  ClusterData data = RunResult({
      cut(Ran("cdw", "", "cleaning up\n", true)),  // the coordinator's own command: what it wrote follows
      cut(Ran("sdw1", "", "", true)),              // remote: its command may go on there
      Ran("sdw2", "", "sdw2 is stopped\n", true),  // answered before the signal
      notStarted,
  });
  // The model tells which host is the coordinator's. cdw runs its command locally, so its entry
  // lacks the words about a command that may still be running.
  data.Cluster = testsupport::ClusterOfRows(kNoStandby);
  data.Output->Interrupted = SIGINT;
  // Set by hand to match the records: cdw, sdw1 and the sdw3 that never started. sdw2 had
  // answered, so it is a failure but was not cut short.
  data.Output->NumCutShort = 3;
  auto err = GenerateOutput(StartCommand, data);
  const std::string list =
      "cdw ==> interrupted by SIGINT\ncleaning up\n\n"
      "sdw1 ==> interrupted by SIGINT before sdw1 answered; its command may still be running there\n"
      "sdw2 ==> sdw2 is stopped\n\n"
      "sdw3 ==> interrupted by SIGINT before its command was started\n";
  const std::string closing = "Interrupted by SIGINT; 3 out of 4 hosts were cut short\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(out_->Text(), "ERROR: TUVO failed to start on 4 out of 4 hosts\n");
  // The closing line goes to stderr and the log file after the list; the returned error holds the
  // list alone.
  EXPECT_EQ(err_->Text(), list + closing);
  EXPECT_EQ(file_->Text(), out_->Text() + list + closing);
}

TEST_F(ProgressAndSummaryTest, TimedOutHostsSayAfterHowLongThenWhatTheyWrote) {
  // Unlike an interrupted entry, whose words come from the signal, this one starts with the
  // Outcome's message; Ending marks it as a timeout.
  auto timedOut = [](cluster::ShellCommand command) {
    command.Outcome = operating::Error("timed out after 2.5 s");
    command.Ending = cluster::RunEnding::TimedOut;
    return command;
  };
  ClusterData data = RunResult({
      timedOut(Ran("cdw", "", "waiting for the lock\n", true)),  // the coordinator's own command
      timedOut(Ran("sdw1", "", "", true)),                       // remote, without a word
      timedOut(Ran("sdw2", "half\n", "", true)),                 // stdout stands in for empty stderr
  });
  data.Cluster = testsupport::ClusterOfRows(kNoStandby);
  auto err = GenerateOutput(StatusCommand, data);
  // The reason comes first, then the captured text under the usual rules: "half\n" splits into
  // "half" and "", hence the blank line. No signal was recorded, so no closing line follows.
  const std::string list =
      "cdw ==> timed out after 2.5 s\nwaiting for the lock\n\n"
      "sdw1 ==> timed out after 2.5 s; its command may still be running there\n"
      "sdw2 ==> timed out after 2.5 s; its command may still be running there\nhalf\n\n";
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), list);
  EXPECT_EQ(out_->Text(), "ERROR: TUVO is not running on 3 out of 3 hosts\n");
  EXPECT_EQ(err_->Text(), list);
}

TEST_F(ProgressAndSummaryTest, InterruptAfterEveryHostAnsweredStillNamesTheSignal) {
  // The noun follows the hosts run and the verb the hosts cut short, each singular at exactly 1:
  // "0 out of 1 host were", "1 out of 2 hosts was".
  struct Case {
    std::int64_t hosts;
    std::int64_t cutShort;
    const char* closing;
  } cases[] = {
      {1, 0, "Interrupted by SIGTERM; 0 out of 1 host were cut short\n"},
      {1, 1, "Interrupted by SIGTERM; 1 out of 1 host was cut short\n"},
      {2, 1, "Interrupted by SIGTERM; 1 out of 2 hosts was cut short\n"},
  };
  std::string closings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    std::vector<cluster::ShellCommand> ran;
    for (std::int64_t i = 0; i < c.hosts; ++i) ran.push_back(Ran("sdw" + std::to_string(i), "", "", false));
    ClusterData data = RunResult(ran);
    data.Output->Interrupted = SIGTERM;
    // No command here is marked as interrupted, so the closing line must take its number from this
    // counter. The result is still ok, as no host failed.
    data.Output->NumCutShort = c.cutShort;
    EXPECT_TRUE(GenerateOutput(StartCommand, data).ok());
    closings += c.closing;
    EXPECT_EQ(err_->Text(), closings);
  }
}

TEST_F(ProgressAndSummaryTest, ErrorPluralFollowsTheHostsRunNotTheFailures) {
  ClusterData data = RunResult({Ran("only", "", "down\n", true)});
  ASSERT_FALSE(GenerateOutput(ReloadCommand, data).ok());
  EXPECT_EQ(out_->Text(),
            "ERROR: TUVO failed to reload profile on 1 out of 1 host. Check the TUVO logs located in the "
            "'$TUVO_BASE/logs' directory\n");
}

// Zero and negative counts take the "s" too. No logger is involved, so this needs no fixture.
TEST(Plurality, OnlyExactlyOneIsSingular) {
  EXPECT_EQ(handlePlurality(1), "");
  for (std::int64_t count : {0, -1, 2, 1000}) EXPECT_EQ(handlePlurality(count), "s") << count;
}

}  // namespace
}  // namespace cmd
