// The real tuvo binary started the way cron, daemons and pipelines start
// it: standard descriptors closed, or output into a pipe that nobody reads.
// Every line still reaches the log file once, nothing else lands there, and
// the exit status is the run's own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/database_down.h"
#include "support/files.h"
#include "support/run_tuvo.h"

namespace {

using testsupport::kDatabaseDown;
using testsupport::kDatabaseDownEnv;
using testsupport::PrivateHome;
using testsupport::RunResult;

// Shell lines that set up the descriptors, then run tuvo ("$0") with its
// words with SIGPIPE at its default disposition, as a shell's pipeline
// gives it (the test program itself ignores SIGPIPE, and a child would
// inherit that).
const std::string kRunTuvo = "exec env --default-signal=PIPE \"$0\" \"$@\"";
// Descriptor 4: the write end of a pipe whose every reader is gone.
const std::string kPipeNobodyReads =
    "d=$(mktemp -d) && mkfifo \"$d/p\" && exec 3<>\"$d/p\" 4>\"$d/p\" && exec 3<&- && rm -r \"$d\" && ";

class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    home = std::make_unique<PrivateHome>();
  }

  // Runs tuvo with the words after setup and with the redirections given.
  RunResult TuvoWith(const std::string& setup, const std::string& redirections, const std::vector<std::string>& args,
                     const testsupport::RunOptions& options = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", setup + kRunTuvo + " " + redirections, TUVO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return home->Run(argv, options);
  }

  std::string LogText() const { return testsupport::ReadWholeFile(home->TodaysLogFile()).value_or("<no log file>"); }

  std::unique_ptr<PrivateHome> home;
};

// With a descriptor closed, the log file (and then the database socket)
// would take its number: the version line or the report lines would be
// written into the log file besides their own lines.
TEST_F(StandardStreams, ClosedDescriptorsAreNeitherTheLogFileNorTheDatabase) {
  struct Case {
    const char* redirections;
    std::vector<std::string> args;
    int status;
    std::string err;  // what still reaches an open standard error
    std::string log;
  };
  for (const Case& c : std::vector<Case>{
           {">&-", {"--version"}, 0, "", ""},
           {"<&- >&-", {"--version"}, 0, "", ""},
           {">&-", {"cluster", "start"}, 1, kDatabaseDown, kDatabaseDown},
           {"2>&-", {"cluster", "start"}, 1, "", kDatabaseDown},
           {">&- 2>&-", {"cluster", "status"}, 1, "", kDatabaseDown},
           {"<&- >&- 2>&-", {"cluster", "stop"}, 1, "", kDatabaseDown},
       }) {
    SCOPED_TRACE(std::string(c.redirections) + " " + c.args.back());
    std::filesystem::remove_all(home->LogDirectory());
    const RunResult got = TuvoWith("", c.redirections, c.args, kDatabaseDownEnv);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(LogText(), c.log);
  }
}

// A write into a pipe that nobody reads fails and is ignored: the run goes
// on to its end and the other stream and the log file get their lines.
TEST_F(StandardStreams, APipeThatNobodyReadsDoesNotEndTheRun) {
  struct Case {
    const char* redirections;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string log;
  };
  for (const Case& c : std::vector<Case>{
           {">&4 4>&-", {"--version"}, 0, "", "", ""},
           {">&4 4>&-", {"cluster", "-h"}, 0, "", "", ""},
           {">&4 4>&-", {"cluster", "start"}, 1, "", kDatabaseDown, kDatabaseDown},
           {"2>&4 4>&-", {"cluster", "start"}, 1, "", "", kDatabaseDown},
           {">&4 2>&4 4>&-", {"cluster", "status"}, 1, "", "", kDatabaseDown},
           {"2>&4 4>&-", {"nosuch"}, 1, "", "", ""},
       }) {
    SCOPED_TRACE(std::string(c.redirections) + " " + c.args.back());
    std::filesystem::remove_all(home->LogDirectory());
    const RunResult got = TuvoWith(kPipeNobodyReads, c.redirections, c.args, kDatabaseDownEnv);
    EXPECT_EQ(got.status, c.status) << got.err;
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(LogText(), c.log);
  }
}

// A write to standard output that fails (a full disk, as /dev/full gives)
// is said once, on standard error and in the log, and fails a run that
// succeeded; a fatal condition keeps its 2. A reader gone is no failure.
TEST_F(StandardStreams, AFailedWriteToStandardOutputIsSaidAndFailsTheRun) {
  const std::string said = "Cannot write standard output: no space left on device\n";
  struct Case {
    const char* setup;
    const char* redirections;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string log;
  };
  for (const Case& c : std::vector<Case>{
           {"", ">/dev/full", {"--version"}, 1, said, said},
           {"", ">/dev/full", {"cluster", "-h"}, 1, said, said},
           {"", ">/dev/full", {"cluster", "start"}, 1, kDatabaseDown, kDatabaseDown},
           {kPipeNobodyReads.c_str(), ">&4 4>&-", {"--version"}, 0, "", ""},
       }) {
    SCOPED_TRACE(std::string(c.redirections) + " " + c.args.back());
    std::filesystem::remove_all(home->LogDirectory());
    const RunResult got = TuvoWith(c.setup, c.redirections, c.args, kDatabaseDownEnv);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(LogText(), c.log);
  }
}

// TUVO_REPORT=/dev/fd/N names only what the caller handed over: without 3>,
// descriptor 3 is tuvo's own log file, which must not get the report.
TEST_F(StandardStreams, ADescriptorNotHandedOverIsRefusedBeforeTheDatabaseIsAsked) {
  for (const std::string path : {"/dev/fd/3", "/proc/self/fd/3", "/dev/fd/9", "/dev/stdout"}) {
    SCOPED_TRACE(path);
    std::filesystem::remove_all(home->LogDirectory());
    testsupport::RunOptions options = kDatabaseDownEnv;
    options.env.emplace_back("TUVO_REPORT", path);
    // Whatever the test's own caller left open there is closed first.
    const RunResult got =
        TuvoWith("exec 3>&- 9>&- && ", path == "/dev/stdout" ? ">&-" : "", {"cluster", "status"}, options);
    const std::string refused = "Error: cannot write TUVO_REPORT file " + path + ": not an open descriptor\n";
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, refused);
    EXPECT_EQ(LogText(), refused);
  }
}

}  // namespace
