// The real tuvo binary with TUVO_REPORT, against a private PostgreSQL: the
// same output with and without a report, hostile bytes and host names kept
// exactly, every way out reported (host failures, a time limit, an
// interrupt, the database down, a host command that cannot be built),
// unusable files refused before the database is asked, and a disk that
// fills up at the end said plainly. Every report is checked against the
// schema in doc/.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/database_down.h"
#include "support/files.h"
#include "support/postgres_server.h"
#include "support/run_report_check.h"
#include "support/run_tuvo.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using Json = nlohmann::json;
using testsupport::PostgresServer;
using testsupport::RunResult;
using Env = std::vector<std::pair<std::string, std::string>>;

class RunReportBinary : public ::testing::Test {
 protected:
  // Once for the suite, which runs in one process (tests/CMakeLists.txt).
  static void SetUpTestSuite() { PostgresServer::Shared(); }
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    server = PostgresServer::Shared();
    ASSERT_NE(server, nullptr) << PostgresServer::StartError();
    home = std::make_unique<testsupport::PrivateHome>();
  }

  // The segment configuration: (content, role, host) rows.
  void Rows(const std::vector<std::tuple<int, std::string, std::string>>& rows) const {
    std::string sql = "DELETE FROM hx.hx_segment_configuration;\nINSERT INTO hx.hx_segment_configuration VALUES\n";
    int dbid = 1;
    for (const auto& [content, role, host] : rows) {
      sql += fmt(dbid, content, role, host) + (dbid < static_cast<int>(rows.size()) ? ",\n" : ";\n");
      dbid++;
    }
    auto done = server->Execute(sql);
    ASSERT_TRUE(done.ok()) << done.error().Message();
  }
  static std::string fmt(int dbid, int content, const std::string& role, const std::string& host) {
    return "(" + std::to_string(dbid) + ", " + std::to_string(content) + ", '" + role + "', '" + role +
           "', 's', 'u', " + std::to_string(6000 + dbid) + ", " + testsupport::SqlLiteral(host) + ", 'x', '/data/x')";
  }

  // The service's control command: the script's text after #!/bin/bash.
  void ControlCommand(const std::string& body) const {
    testsupport::WriteScript(service.Join("bin/tuvo"), "#!/bin/bash\n" + body);
  }

  Env Environment(Env extra = {}) const {
    Env env = {{"PGHOST", server->Dir()},
               {"PGPORT", std::to_string(server->Port())},
               {"PGUSER", PostgresServer::Superuser},
               {"TUVO_HOME", service.Path()},
               {"TUVO_BASE", service.Join("base")}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The log file's lines written by the run that fn makes.
  template <typename Fn>
  std::pair<RunResult, std::string> WithLog(Fn fn) const {
    const std::string before = testsupport::ReadFile(home->TodaysLogFile());
    RunResult got = fn();
    return {got, testsupport::ReadFile(home->TodaysLogFile()).substr(before.size())};
  }

  // The report, checked against the schema.
  static Json Report(const std::string& path) {
    EXPECT_EQ(testsupport::RunReportFaults(path), "") << testsupport::ReadFile(path);
    return testsupport::ReadRunReport(path);
  }

  PostgresServer* server = nullptr;
  std::unique_ptr<testsupport::PrivateHome> home;
  testsupport::TempDir service;
  testsupport::TempDir reports;
};

TEST_F(RunReportBinary, TheSameOutputWithoutAndWithAReportThatKeepsEveryByte) {
  // The coordinator here, a segment host and a hostile name that ssh cannot
  // reach in a private network, and a row without a host name.
  const std::string hostile = "sdw\"2\\\n\t\xc3\xa9;$(x)";
  Rows({{-1, "p", "cdw"}, {-1, "m", "sdw1"}, {0, "p", "sdw1"}, {1, "p", hostile}, {2, "p", ""}});
  // Every byte on standard output; valid but awkward UTF-8 on standard error.
  ControlCommand(
      "for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\"; done\n"
      "printf 'quote \" back \\\\ nul \\0 del \\177 \\xe2\\x82\\xac\\n' >&2\n");
  std::string everyByte;
  for (int b = 0; b < 256; b++) everyByte += static_cast<char>(b);

  const std::string path = reports.Join("report.json");
  const auto [without, withoutLog] = WithLog([&] {
    return home->Tuvo({"cluster", "status"}, {std::nullopt, Environment()});
  });
  const auto [empty, emptyLog] = WithLog([&] {
    return home->Tuvo({"cluster", "status"}, {std::nullopt, Environment({{"TUVO_REPORT", ""}})});
  });
  const auto [with, withLog] = WithLog([&] {
    return home->Tuvo({"cluster", "status"}, {std::nullopt, Environment({{"TUVO_REPORT", path}})});
  });
  EXPECT_EQ(without.status, 1) << without.out << without.err;
  EXPECT_THAT(without.out, ::testing::HasSubstr("ERROR: TUVO is not running on 3 out of 4 hosts"));
  for (const RunResult* other : {&empty, &with}) {
    EXPECT_EQ(other->status, without.status);
    EXPECT_EQ(other->out, without.out);
    EXPECT_EQ(other->err, without.err);
  }
  EXPECT_EQ(emptyLog, withoutLog);
  EXPECT_EQ(withLog, withoutLog);

  const Json report = Report(path);
  EXPECT_EQ(report["command"], "status");
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(report["counts"], (Json{{"hosts", 4}, {"succeeded", 1}, {"failed", 3}, {"cut_short", 0}}));
  const Json& hosts = report["hosts"];
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[0]["host"], "cdw");
  EXPECT_EQ(hosts[0]["roles"], Json({"coordinator"}));
  EXPECT_EQ(hosts[0]["via"], "local");
  EXPECT_EQ(hosts[0]["ending"], "succeeded");
  EXPECT_EQ(hosts[0]["exit_status"], 0);
  EXPECT_EQ(testsupport::LosslessField(hosts[0], "stdout"), everyByte);
  EXPECT_EQ(hosts[0]["stderr"], "quote \" back \\ nul \0 del \x7f \xe2\x82\xac\n"s);
  EXPECT_EQ(hosts[1]["host"], "sdw1");
  EXPECT_EQ(hosts[1]["roles"], Json({"standby", "segment"}));
  EXPECT_EQ(hosts[1]["via"], "ssh");
  EXPECT_EQ(hosts[1]["ending"], "failed");
  EXPECT_EQ(hosts[1]["exit_status"], 255);
  EXPECT_EQ(testsupport::LosslessField(hosts[2], "host"), hostile);
  EXPECT_EQ(hosts[2]["via"], "ssh");
  EXPECT_EQ(hosts[2]["ending"], "failed");
  EXPECT_EQ(hosts[3]["host"], "");
  EXPECT_EQ(hosts[3]["ending"], "no_host_name");
  EXPECT_TRUE(hosts[3]["exit_status"].is_null());
  EXPECT_EQ(hosts[3]["stderr"], "no host name in the segment configuration for dbid 5");
}

TEST_F(RunReportBinary, AFileThatCannotBeWrittenIsRefusedBeforeTheDatabaseIsAsked) {
  testsupport::WriteFile(reports.Join("plain"), "x");
  const std::string readOnly = reports.Join("read-only");
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/r.json", "no such directory"},
      {reports.Path(), "it is a directory"},
      {reports.Join("plain/r.json"), "a part of the path is not a directory"},
      {readOnly + "/r.json", "read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The database is down: asked first, it would say so first.
    Env env = testsupport::kDatabaseDownEnv.env;
    env.emplace_back("TUVO_REPORT", c.path);
    env.emplace_back("RO", readOnly);
    const RunResult got =
        home->Run({"sh", "-c", "mount --bind -o ro \"$RO\" \"$RO\" && exec \"$0\" cluster start", TUVO_BINARY},
                  {std::nullopt, env});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Error: cannot write TUVO_REPORT file " + c.path + ": " + c.reason + "\n");
  }
}

TEST_F(RunReportBinary, ARunThatStopsBeforeItsHostsIsReportedWithItsError) {
  Rows({{-1, "p", "cdw"}});
  const std::string path = reports.Join("r.json");
  // The database down.
  Env down = testsupport::kDatabaseDownEnv.env;
  down.emplace_back("TUVO_REPORT", path);
  RunResult got = home->Tuvo({"cluster", "stop"}, {std::nullopt, down});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, testsupport::kDatabaseDown);
  Json report = Report(path);
  EXPECT_EQ(report["command"], "stop");
  EXPECT_EQ(report["exit_status"], 1);
  EXPECT_THAT(report["error"].get<std::string>(), ::testing::HasSubstr("Connection refused"));
  EXPECT_EQ(report["hosts"], Json::array());

  // No TUVO_HOME: the host command cannot be built.
  Env noHome = {{"PGHOST", server->Dir()},
                {"PGPORT", std::to_string(server->Port())},
                {"PGUSER", PostgresServer::Superuser},
                {"TUVO_BASE", "/x"},
                {"TUVO_REPORT", path}};
  got = home->Tuvo({"cluster", "start"}, {std::nullopt, noHome});
  EXPECT_EQ(got.status, 1);
  report = Report(path);
  EXPECT_EQ("Error: " + report["error"].get<std::string>() + "\n", got.err);
  EXPECT_EQ(report["hosts"], Json::array());
}

TEST_F(RunReportBinary, AHostThatRunsOutOfTimeIsReportedSo) {
  Rows({{-1, "p", "cdw"}});
  ControlCommand("echo waiting\nexec sleep 30\n");
  const std::string path = reports.Join("r.json");
  const RunResult got = home->Tuvo({"cluster", "status"},
                                   {std::nullopt, Environment({{"TUVO_REPORT", path}, {"TUVO_HOST_TIMEOUT", "0.5"}})});
  EXPECT_EQ(got.status, 1);
  const Json report = Report(path);
  EXPECT_EQ(report["time_limit_seconds"], 0.5);
  ASSERT_EQ(report["hosts"].size(), 1u);
  EXPECT_EQ(report["hosts"][0]["ending"], "timed_out");
  EXPECT_EQ(report["hosts"][0]["signal"], "SIGTERM");
  EXPECT_EQ(report["hosts"][0]["stdout"], "waiting\n");
  EXPECT_GE(report["hosts"][0]["duration_seconds"].get<double>(), 0.5);
}

TEST_F(RunReportBinary, AnInterruptedRunIsReportedBeforeTuvoEndsByTheSignal) {
  Rows({{-1, "p", "cdw"}});
  // The control command sends SIGTERM to the tuvo above it, then waits to
  // be ended by the signal passed on. It waits only in the wait builtin, on
  // a sleeper that ignores the signal: a foreground child killed by it would
  // make bash add "Terminated" to the output.
  ControlCommand(
      "(trap '' TERM; exec sleep 30) >/dev/null 2>&1 & s=$!\n"
      "trap 'kill -KILL $s; echo stopped >&2; exit 3' TERM\n"
      "p=$$\n"
      "while [ \"$(readlink /proc/$p/exe)\" != " TUVO_BINARY
      " ]; do p=$(cut -d' ' -f4 /proc/$p/stat); [ \"$p\" -gt 1 ] || exit 8; done\n"
      "kill -TERM $p\n"
      "wait $s\nexit 9\n");
  const std::string path = reports.Join("r.json");
  const RunResult got = home->Tuvo({"cluster", "start"}, {std::nullopt, Environment({{"TUVO_REPORT", path}})});
  EXPECT_EQ(got.status, 128 + SIGTERM) << got.out << got.err;
  const Json report = Report(path);
  EXPECT_TRUE(report["exit_status"].is_null());
  EXPECT_EQ(report["signal"], "SIGTERM");
  EXPECT_EQ(report["counts"]["cut_short"], 1);
  ASSERT_EQ(report["hosts"].size(), 1u);
  EXPECT_EQ(report["hosts"][0]["ending"], "interrupted");
  EXPECT_EQ(report["hosts"][0]["exit_status"], 3);
  EXPECT_EQ(report["hosts"][0]["stderr"], "stopped\n");
}

TEST_F(RunReportBinary, AFullDiskAtTheEndFailsASuccessfulRunAndSaysSo) {
  Rows({{-1, "p", "cdw"}});
  // More output than the 16 KiB file system holds.
  ControlCommand("head -c 65536 /dev/zero | tr '\\0' x\n");
  const std::string full = reports.Join("full");
  ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
  const RunResult got = home->Run({"sh", "-c",
                                   "mount -t tmpfs -o size=16k tmpfs \"$FULL\" || exit 99\n"
                                   "\"$0\" cluster status; s=$?; ls -A \"$FULL\" > \"$FULL.left\"; exit $s",
                                   TUVO_BINARY},
                                  {std::nullopt, Environment({{"TUVO_REPORT", full + "/r.json"}, {"FULL", full}})});
  EXPECT_EQ(got.status, 1) << got.err;
  EXPECT_EQ(got.out,
            "Checking status of TUVO servers on coordinator host and 0 segment hosts...\n"
            "TUVO is running on 1 out of 1 host\n");
  EXPECT_EQ(got.err, "Error: cannot write TUVO_REPORT file " + full + "/r.json: no space left on device\n");
  // The half-written file was taken away again.
  EXPECT_EQ(testsupport::ReadFile(full + ".left"), "");
}

}  // namespace
