// The report on each way out of a run: its result, an interrupt and the
// fatal unwind (both going on up once it is written), and a report that
// cannot be written turning success into failure.
#include "cmd/run_report_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "cluster/subprocess.h"
#include "cmd/interrupted.h"
#include "hxlog/fatal_error.h"
#include "hxlog/logger.h"
#include "support/files.h"
#include "support/memory_stream.h"
#include "support/run_report_check.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using testsupport::MemoryStream;

// The fixture swaps the program-wide logger for one that writes to memory, so each test can
// compare exactly what was said on standard output, standard error and in the log file.
class RunReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger in place is moved aside before it is replaced, and TearDown moves it back, so
    // tests that run later in the same program find the one they had.
    saved_ = std::move(hxlog::logger);
    hxlog::logger = hxlog::NewLogger(out_, err_, file_, "test.log", hxlog::VerbosityInfo, "tuvo_cli");
    // An empty prefix takes the varying text out of each log line, so a test can compare the line
    // in the file with the one on standard error as a whole.
    hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  }
  void TearDown() override { hxlog::logger = std::move(saved_); }

  // The report at path, after checking it against the schema.
  static nlohmann::json report(const std::string& path) {
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value: a schema
    // fault is recorded and the report is still read and returned.
    EXPECT_EQ(testsupport::RunReportFaults(path), "");
    return testsupport::ReadRunReport(path);
  }

  testsupport::TempDir dir_;
  std::shared_ptr<MemoryStream> out_ = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> err_ = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> file_ = std::make_shared<MemoryStream>();

 private:
  std::unique_ptr<hxlog::HxLogger> saved_;
};

TEST_F(RunReportWriterTest, EachResultOfTheRunIsReported) {
  struct Case {
    const char* what;
    operating::Status result;
    int exitStatus;
    nlohmann::json error;
  };
  // The nullptr becomes a JSON null, so the success row asks for an error that is null and not an
  // empty text.
  const std::vector<Case> cases = {
      {"success", operating::Ok(), 0, nullptr},
      {"stopped before the hosts", operating::Error("tuvo reload cancelled"), 1, "tuvo reload cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases write to the same path, so the second finds the report of the first there, and
    // its exit_status of 1 shows that the old report was replaced.
    const std::string path = dir_.Join("r.json");
    auto writer = RunReportWriter::ForPath("reload", path);
    ASSERT_TRUE(writer.ok());
    operating::Status got = writer->Run([&] { return c.result; });
    EXPECT_EQ(got.ok(), c.result.ok());
    const nlohmann::json r = report(path);
    EXPECT_EQ(r["command"], "reload");
    EXPECT_EQ(r["exit_status"], c.exitStatus);
    EXPECT_EQ(r["error"], c.error);
  }
  // The failure's text belongs to the report and the returned status; Run does not print it.
  EXPECT_EQ(err_->Text(), "");
}

TEST_F(RunReportWriterTest, AnInterruptAndAFatalConditionGoOnUpOnceTheReportIsOut) {
  const std::string path = dir_.Join("r.json");
  auto interrupted = RunReportWriter::ForPath("start", path);
  ASSERT_TRUE(interrupted.ok());
  // The lambda names its return type because a body that only throws would be deduced as void. The
  // report is read after the throw, so it must have been written while the exception was passing
  // through Run.
  EXPECT_THROW((void)interrupted->Run([]() -> operating::Status { throw Interrupted(SIGINT); }), Interrupted);
  nlohmann::json r = report(path);
  EXPECT_TRUE(r["exit_status"].is_null());
  EXPECT_EQ(r["signal"], "SIGINT");

  // A second writer on the same path must leave nothing of the interrupted run behind: the signal
  // goes from SIGINT back to null, and exit_status from null to 2.
  auto fatal = RunReportWriter::ForPath("start", path);
  ASSERT_TRUE(fatal.ok());
  EXPECT_THROW((void)fatal->Run([]() -> operating::Status { throw hxlog::FatalError("no user name for uid 7"); }),
               hxlog::FatalError);
  r = report(path);
  EXPECT_EQ(r["exit_status"], 2);
  EXPECT_TRUE(r["signal"].is_null());
  EXPECT_EQ(r["error"], "no user name for uid 7");
}

TEST_F(RunReportWriterTest, AReportThatCannotBeWrittenFailsTheRunAndSaysWhy) {
  // The folder exists while the writer is made and is removed inside the body, so the failure can
  // only arise in Run, after the body has ended.
  const std::string path = dir_.Join("gone/r.json");
  ASSERT_EQ(::mkdir(dir_.Join("gone").c_str(), 0755), 0);
  auto writer = RunReportWriter::ForPath("status", path);
  ASSERT_TRUE(writer.ok());
  // The folder goes away while the hosts run.
  operating::Status got = writer->Run([&] {
    ::rmdir(dir_.Join("gone").c_str());
    // The body itself succeeds, so the failed status below comes from the report alone.
    return operating::Ok();
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(err_->Text(), "Error: cannot write TUVO_REPORT file " + path + ": no such directory\n");
  EXPECT_EQ(file_->Text(), err_->Text());
}

// Runs body under a writer for path in a child; how the child ended.
int childStatus(const std::string& path, const std::function<void()>& before, const std::function<void()>& body) {
  // The run happens in a child because the signal is meant to end the whole process. The child
  // leaves by _exit, so it never returns into the test framework and does not flush buffers
  // inherited from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // This must come ahead of ForPath, so that the signal dispositions and limits set here are
    // already in force when the writer is made.
    before();
    auto writer = RunReportWriter::ForPath("status", path);
    // Status 3 sets a writer that could not be made apart from 1 for a failed run and 0 for a good
    // one.
    if (!writer.ok()) ::_exit(3);
    operating::Status result = writer->Run([&] {
      body();
      return operating::Ok();
    });
    ::_exit(result.ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, to be taken apart with WIFSIGNALED, WIFEXITED and the like; it is
  // not an exit code.
  return status;
}

TEST_F(RunReportWriterTest, ASignalBeforeTheHostsWritesItsReportThenEndsTheProgramByIt) {
  const std::string path = dir_.Join("r.json");
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    // A report of an earlier, successful start lies at the path, so a child that died without
    // writing would be caught by the stale exit_status of 0.
    testsupport::WriteFile(path, "{\"command\":\"start\",\"exit_status\":0}\n");
    // No core file for SIGQUIT.
    const int status = childStatus(
        path,
        [] {
          const rlimit none{0, 0};
          ::setrlimit(RLIMIT_CORE, &none);
        },
        [signal] { ::raise(signal); });
    // The child must really die by the signal, so that its parent can tell this from a plain exit
    // with a number such as 143.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    const nlohmann::json r = report(path);
    EXPECT_TRUE(r["exit_status"].is_null());
    EXPECT_EQ(r["signal"], cluster::SignalName(signal));
    EXPECT_EQ(r["hosts"], nlohmann::json::array());
  }
  // After four runs only the report itself may be left in the folder, with no temporary file
  // beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"r.json"});
}

TEST_F(RunReportWriterTest, ASignalThatWasIgnoredStaysIgnored) {
  const std::string path = dir_.Join("r.json");
  // SIGTERM is ignored before the writer exists, the way nohup does it for SIGHUP. The raise then
  // has no effect, the body returns, and the run ends as an ordinary success with status 0.
  const int status = childStatus(
      path, [] { ::signal(SIGTERM, SIG_IGN); }, [] { ::raise(SIGTERM); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report(path)["exit_status"], 0);
}

TEST_F(RunReportWriterTest, NoPathNoReportAndNothingSaid) {
  auto writer = RunReportWriter::ForPath("status", "");
  ASSERT_TRUE(writer.ok());
  // Without a path Run still hands on the body's result, failure or success, and the same writer
  // can be used for both.
  EXPECT_FALSE(writer->Run([] { return operating::Status(operating::Error("hosts failed")); }).ok());
  EXPECT_TRUE(writer->Run([] { return operating::Ok(); }).ok());
  EXPECT_EQ(out_->Text() + err_->Text() + file_->Text(), "");
}

}  // namespace
}  // namespace cmd
