// The report's document from a real cluster model and hand-made run
// results: one entry per way a host command can end, the roles of each
// host, the run's own fields, and the schema in doc/ accepting it all.
#include "cmd/run_report.h"

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/cluster.h"
#include "support/files.h"
#include "support/run_report_check.h"
#include "support/segment_rows.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Json = nlohmann::json;

// The document, checked against the schema, then parsed.
Json documentOf(const RunFacts& facts) {
  // The checks read from a file, so the document goes through a temporary directory that is
  // removed on return; the parsed copy outlives it.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Join("report.json"), RunReportDocument(facts));
  // The faults come back as text, so a failure prints them. EXPECT rather than ASSERT lets the
  // parse go on, and the caller's own comparisons still run.
  EXPECT_EQ(testsupport::RunReportFaults(dir.Join("report.json")), "");
  return testsupport::ReadRunReport(dir.Join("report.json"));
}

// Builds a command as if it had already run. waitStatus is the raw status that wait gives, not an
// exit code: 3 << 8 means exit status 3, a bare SIGKILL means killed by that signal. Nothing here
// checks that waitStatus, ending and outcome agree, so each caller has to pass a consistent set.
cluster::ShellCommand ran(const std::string& host, bool local, int waitStatus, cluster::RunEnding ending,
                          operating::Status outcome) {
  // The argument list is the only thing that local changes in the command: bash run directly, or
  // ssh with a user and host.
  std::vector<std::string> args = local ? std::vector<std::string>{"bash", "-c", "true"}
                                        : std::vector<std::string>{"ssh", "-o", "x", "u@" + host, "true"};
  cluster::ShellCommand command = cluster::NewShellCommand(0x0b, cluster::HostWiseContent, host, args);
  command.WaitStatus = waitStatus;
  // 1.234567 s must come out as 1.235 in an entry, which tells rounding from cutting off (1.234).
  command.Duration = 1234567us;
  command.Outcome = std::move(outcome);
  command.Ending = ending;
  command.Completed = true;
  return command;
}

// The commands are added in the order of the expected table further down, and the two are compared
// by index, so a new command needs its row at the same place there.
TEST(RunReportTest, EveryWayAHostEndsWithItsRolesAndOutputs) {
  // cdw holds the coordinator, mdw the standby and a segment, the others
  // segments; one row has no host name.
  auto cluster = testsupport::ClusterOfRows({{-1, "p", "cdw"},
                                             {-1, "m", "mdw"},
                                             {0, "p", "mdw"},
                                             {1, "p", "sdw1"},
                                             {2, "p", "sdw2"},
                                             {3, "p", "sdw3"},
                                             {4, "p", "sdw4"},
                                             {5, "p", ""},
                                             {6, "p", "sdw5"}});
  // The list is shared with data.Output below, so replacing an element later changes what the next
  // document says.
  auto commands = std::make_shared<std::vector<cluster::ShellCommand>>();
  commands->push_back(ran("cdw", true, 0, cluster::RunEnding::Own, operating::Ok()));
  commands->back().Stdout = "started\n";
  commands->back().Stderr = "a warning \"quoted\"\n";
  commands->push_back(ran("mdw", false, 3 << 8, cluster::RunEnding::Own, operating::Error("exit status 3")));
  // The byte 0xff never occurs in UTF-8, so this output cannot be held as a plain JSON string.
  commands->back().Stderr = "not \xff UTF-8";
  // A status of plain SIGKILL carries no exit code, so the entry has a signal and a null exit
  // status.
  commands->push_back(
      ran("sdw1", false, SIGKILL, cluster::RunEnding::TimedOut, operating::Error("timed out after 2 s")));
  // 143 is 128 + 15, a shell's way of passing on SIGTERM. It is still an ordinary exit here, so
  // the entry has exit status 143 and a null signal.
  commands->push_back(
      ran("sdw2", false, 143 << 8, cluster::RunEnding::Interrupted, operating::Error("exit status 143")));
  // Not made by ran(), since a command that was never started has no wait status or duration to
  // give. It does have its ssh arguments, and the entry still says "ssh".
  cluster::ShellCommand notStarted = cluster::NewShellCommand(0x0b, cluster::HostWiseContent, "sdw3", {"ssh", "x"});
  notStarted.Outcome = operating::Error("interrupted by SIGTERM before its command was started");
  notStarted.Ending = cluster::RunEnding::NotStarted;
  notStarted.Completed = true;
  commands->push_back(std::move(notStarted));
  commands->push_back(
      ran("sdw4", false, SIGSEGV, cluster::RunEnding::Own, operating::Error("signal: segmentation fault")));
  // Left without host and arguments, which is why its entry has an empty host and a null via. The
  // ending is not set either, yet the entry must say "no_host_name".
  cluster::ShellCommand nameless;
  nameless.Outcome = operating::Error("no host name in the segment configuration for dbid 8");
  nameless.Stderr = nameless.Outcome.error().Message();
  nameless.Completed = true;
  commands->push_back(std::move(nameless));
  commands->push_back(ran("sdw5", false, 0, cluster::RunEnding::Own, operating::Ok()));

  ClusterData data;
  data.Cluster = std::move(cluster);
  // The totals are written by hand and must match the commands above: 6 failed (all but cdw and
  // sdw5), and 2 cut short by SIGTERM, sdw2 and sdw3. The timed-out sdw1 counts as failed but not
  // as cut short.
  data.Output = cluster::RemoteOutput{0x0b, 6, commands, {}, SIGTERM, 2};
  data.NumHosts = static_cast<std::int64_t>(commands->size());
  cluster::RunOptions options;
  options.TimeLimitSeconds = 2.5;
  RunFacts facts;
  facts.command = "start";
  facts.startedAt = std::chrono::system_clock::time_point(1714566896789ms);
  facts.duration = 2345678us;
  // With a signal set and exitStatus left alone, the report's exit status must be null.
  facts.signal = SIGTERM;
  // facts holds pointers to options and data, so both must outlive it, and changes made to them
  // later show in the next document.
  facts.options = &options;
  facts.data = &data;

  // A snapshot: the changes to options and commands below do not reach it, so it can still be
  // compared with the table at the end.
  const Json report = documentOf(facts);
  EXPECT_EQ(report["report_version"], 1);
  EXPECT_EQ(report["command"], "start");
  EXPECT_EQ(report["started_at"], "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(report["duration_seconds"], 2.346);
  EXPECT_TRUE(report["exit_status"].is_null());
  EXPECT_EQ(report["signal"], "SIGTERM");
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(report["time_limit_seconds"], 2.5);
  EXPECT_TRUE(report["fanout"].is_null());
  options.Fanout = 64;
  EXPECT_EQ(documentOf(facts)["fanout"], 64);
  // A bound too big to hold is no bound.
  options.Fanout = SIZE_MAX;
  EXPECT_TRUE(documentOf(facts)["fanout"].is_null());
  // The coordinator's own command, interrupted, in the entry's words too.
  (*commands)[0] = ran("cdw", true, SIGTERM, cluster::RunEnding::Interrupted, operating::Error("signal: terminated"));
  // The ending decides the wording here, not the outcome's "signal: terminated". A local command
  // also lacks the remark that it may still be running, which the ssh entries get.
  EXPECT_EQ(Json::parse(RunReportDocument(facts))["hosts"][0]["reason"], "interrupted by SIGTERM");
  (*commands)[0] = ran("cdw", true, 0, cluster::RunEnding::Own, operating::Ok());
  (*commands)[0].Stdout = "started\n";
  (*commands)[0].Stderr = "a warning \"quoted\"\n";
  EXPECT_EQ(report["counts"], (Json{{"hosts", 8}, {"succeeded", 2}, {"failed", 6}, {"cut_short", 2}}));

  // host | roles | via | ending | exit status | signal | reason
  struct Expected {
    // The Json fields let one table hold numbers, strings and null alike.
    const char* host;
    std::vector<std::string> roles;
    Json via;
    const char* ending;
    Json exitStatus;
    Json signal;
    Json reason;
  };
  const std::vector<Expected> expected = {
      {"cdw", {"coordinator"}, "local", "succeeded", 0, nullptr, nullptr},
      {"mdw", {"standby", "segment"}, "ssh", "failed", 3, nullptr, "exit status 3"},
      // A remote host's reason is its entry's first line, the screen's words.
      {"sdw1",
       {"segment"},
       "ssh",
       "timed_out",
       nullptr,
       "SIGKILL",
       "timed out after 2 s; its command may still be running there"},
      {"sdw2",
       {"segment"},
       "ssh",
       "interrupted",
       143,
       nullptr,
       "interrupted by SIGTERM before sdw2 answered; its command may still be running there"},
      {"sdw3",
       {"segment"},
       "ssh",
       "not_started",
       nullptr,
       nullptr,
       "interrupted by SIGTERM before its command was started"},
      {"sdw4", {"segment"}, "ssh", "failed", nullptr, "SIGSEGV", "signal: segmentation fault"},
      {"",
       {"segment"},
       nullptr,
       "no_host_name",
       nullptr,
       nullptr,
       "no host name in the segment configuration for dbid 8"},
      {"sdw5", {"segment"}, "ssh", "succeeded", 0, nullptr, nullptr},
  };
  // ASSERT, because the loop indexes the report's hosts by the length of the expected table.
  ASSERT_EQ(report["hosts"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i++) {
    const Json& entry = report["hosts"][i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.host);
    EXPECT_EQ(entry["host"], want.host);
    // The order of roles counts too: mdw is standby first, then segment.
    EXPECT_EQ(entry["roles"], Json(want.roles));
    EXPECT_EQ(entry["via"], want.via);
    EXPECT_EQ(entry["ending"], want.ending);
    EXPECT_EQ(entry["exit_status"], want.exitStatus);
    EXPECT_EQ(entry["signal"], want.signal);
    EXPECT_EQ(entry["reason"], want.reason);
    // The two endings without a started command have a null duration; the others have the one set
    // by ran().
    const bool started = std::string(want.ending) != "not_started" && std::string(want.ending) != "no_host_name";
    EXPECT_EQ(entry["duration_seconds"], started ? Json(1.235) : Json(nullptr));
  }
  EXPECT_EQ(report["hosts"][0]["stdout"], "started\n");
  EXPECT_EQ(report["hosts"][0]["stderr"], "a warning \"quoted\"\n");
  // Text that is not UTF-8 leaves the plain field null, and LosslessField must still give back the
  // exact bytes.
  EXPECT_TRUE(report["hosts"][1]["stderr"].is_null());
  EXPECT_EQ(testsupport::LosslessField(report["hosts"][1], "stderr"), "not \xff UTF-8");
}

// options and data stay unset, as when a run stops before it has a cluster: the limit is null, the
// hosts are an empty array and the counts are zeros rather than absent.
TEST(RunReportTest, ARunThatStoppedBeforeItsHostsHasItsErrorAndNoHosts) {
  RunFacts facts;
  facts.command = "status";
  facts.exitStatus = 1;
  facts.error = "could not connect to server: \xfe";
  const Json report = documentOf(facts);
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_TRUE(report["signal"].is_null());
  EXPECT_EQ(testsupport::LosslessField(report, "error"), "could not connect to server: \xfe");
  EXPECT_TRUE(report["time_limit_seconds"].is_null());
  EXPECT_TRUE(report["log_error"].is_null());
  EXPECT_TRUE(report["log_error_base64"].is_null());
  EXPECT_EQ(report["hosts"], Json::array());
  EXPECT_EQ(report["counts"], (Json{{"hosts", 0}, {"succeeded", 0}, {"failed", 0}, {"cut_short", 0}}));
}

// The log's failure in the words said on standard error, its path's bytes
// kept whatever they are.
TEST(RunReportTest, ALogFileThatMissesLinesIsNamedWithItsReason) {
  // The first path is plain ASCII; the second has lone 0xe9 bytes, which are not valid UTF-8, so
  // both ways of storing the text are tried.
  for (const std::string& said :
       {"Cannot write log file /root/hxAdminLogs/tuvo_cli_20261219.log: no space left on device"s,
        "Cannot write log file /home/\xe9t\xe9/hxAdminLogs/tuvo_cli_20261219.log: disk quota exceeded"s}) {
    RunFacts facts;
    facts.command = "status";
    facts.exitStatus = 0;
    facts.logError = said;
    EXPECT_EQ(testsupport::LosslessField(documentOf(facts), "log_error"), said);
  }
}

// The layout is the JSON library's own at an indent of two, byte for byte:
// a document read and written again by it comes out the same.
TEST(RunReportTest, TheDocumentIsLaidOutAsTheJsonLibraryLaysItOut) {
  auto cluster = testsupport::ClusterOfRows({{-1, "p", "cdw"}, {0, "p", "sdw1"}, {1, "p", "sdw2"}});
  auto commands = std::make_shared<std::vector<cluster::ShellCommand>>();
  commands->push_back(ran("cdw", true, 0, cluster::RunEnding::Own, operating::Ok()));
  // Covers control characters with and without a short escape, the quote and backslash, the slash,
  // and characters of two and four bytes.
  commands->back().Stdout = "every control \x01\x1f\x7f \b\f\n\r\t \" \\ / \xc3\xa9 \xf0\x9f\x98\x80"s;
  commands->push_back(ran("sdw1", false, 2 << 8, cluster::RunEnding::Own, operating::Error("exit status 2")));
  // The s suffix is needed: without it the string would end at the zero byte and hold only 0xff.
  commands->back().Stderr = "\xff\x00\x80 not text"s;
  commands->push_back(ran("sdw2", false, SIGKILL, cluster::RunEnding::Own, operating::Error("signal: killed")));
  ClusterData data;
  data.Cluster = std::move(cluster);
  data.Output = cluster::RemoteOutput{0x0b, 2, commands, {}, 0, 0};
  cluster::RunOptions options;
  options.TimeLimitSeconds = 0.1;
  options.Fanout = 7;
  RunFacts facts;
  facts.command = "status";
  facts.exitStatus = 1;
  facts.options = &options;
  facts.data = &data;
  // Durations whose decimals are easy to write differently from the library: 1010 ms has to be
  // 1.01, since a written 1.010 would lose its last zero when dumped again and the comparison
  // would fail.
  for (auto duration : {0ms, 1ms, 10ms, 100ms, 999ms, 1000ms, 1010ms, 61234ms, 3600000ms}) {
    facts.duration = duration;
    const std::string document = RunReportDocument(facts);
    // ordered_json keeps the members in the order read, where plain json would sort them by name.
    // dump adds no final newline, so it is added here.
    EXPECT_EQ(document, nlohmann::ordered_json::parse(document).dump(2) + "\n");
  }
  // The same check with options and data unset, for the layout of nulls and of an empty list of
  // hosts.
  RunFacts empty;
  empty.command = "status";
  empty.error = "no hosts";
  const std::string document = RunReportDocument(empty);
  EXPECT_EQ(document, nlohmann::ordered_json::parse(document).dump(2) + "\n");
}

TEST(RunReportTest, TimesAreUtcToTheMillisecond) {
  using std::chrono::system_clock;
  EXPECT_EQ(Rfc3339Utc(system_clock::time_point(0ms)), "1970-01-01T00:00:00.000Z");
  // A leap day in a century year, which exists because 2000 is divisible by 400; the 999 ms must
  // not round up to the next second.
  EXPECT_EQ(Rfc3339Utc(system_clock::time_point(951782400999ms)), "2000-02-29T00:00:00.999Z");
  // The seconds no longer fit in a signed 32-bit number, and the single millisecond must be padded
  // to .001.
  EXPECT_EQ(Rfc3339Utc(system_clock::time_point(4102444799001ms)), "2099-12-31T23:59:59.001Z");
}

}  // namespace
}  // namespace cmd
