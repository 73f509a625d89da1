// The real tuvo binary, run with a private home so that its log directory
// is made there and never in the machine's own home.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

class TuvoBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    home = std::make_unique<PrivateHome>();
  }

  std::unique_ptr<PrivateHome> home;
};

TEST_F(TuvoBinary, PrivateHomeReplacesTheUsersHomeAndTakesInput) {
  const RunResult got = home->Run({"/bin/sh", "-c", "getent passwd \"$(id -u)\" | cut -d: -f6; cat"},
                                  {.input = "typed answer\n", .env = {}});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, home->Home() + "\ntyped answer\n");
}

TEST_F(TuvoBinary, VersionOutputIsOneExactLine) {
  for (const std::string flag : {"--version", "-v"}) {
    SCOPED_TRACE(flag);
    const RunResult got = home->Tuvo({flag});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "TUVO version 6.18.0\n");
    EXPECT_EQ(got.err, "");
  }
}

// What the loader brings in for --version: libdw (and the compression
// libraries it needs) only when a fatal condition takes a trace, fmt never
// (it is compiled in), and libstdc++.so not where the runtime is linked in.
TEST_F(TuvoBinary, VersionLoadsOnlyTheLibrariesItNeeds) {
  const RunResult got = home->Tuvo({"--version"}, {std::nullopt, {{"LD_DEBUG", "libs"}}});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "TUVO version 6.18.0\n");
  ASSERT_NE(got.err.find("calling init: "), std::string::npos) << got.err;
  // libpq comes at the first connection, which --version never makes.
  std::vector<std::string> unwanted = {"/libdw.so", "/libelf.so", "/libfmt.so", "/libpq.so", "/libgnutls.so"};
  if (TUVO_CXX_RUNTIME_LINKED_IN) unwanted.push_back("/libstdc++.so");
  for (const std::string& library : unwanted) EXPECT_EQ(got.err.find(library), std::string::npos) << library;
}

// libpq comes at the first connection: a setting refused before it loads
// no database library; a command that connects does (so the log shows it).
TEST_F(TuvoBinary, OnlyAConnectionLoadsTheDatabaseLibrary) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    bool loaded;
  } cases[] = {
      {"a refused setting", {{"TUVO_HOST_TIMEOUT", "abc"}}, false},
      {"a connection", kDatabaseDownEnv.env, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RunOptions options{std::nullopt, c.env};
    options.env.emplace_back("LD_DEBUG", "libs");
    const RunResult got = home->Tuvo({"cluster", "status"}, options);
    EXPECT_NE(got.status, 0);
    ASSERT_NE(got.err.find("calling init: "), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("/libpq.so") != std::string::npos, c.loaded) << got.err;
  }
}

// The binary runs with nothing listening in its private network: every
// cluster command is recognised, connects first and reports the database as
// down (before it looks at its own environment); extra words change nothing.
TEST_F(TuvoBinary, EachClusterCommandConnectsFirst) {
  const std::vector<std::vector<std::string>> commands = {{"init"},
                                                          {"start"},
                                                          {"stop"},
                                                          {"status"},
                                                          {"sync"},
                                                          {"reset"},
                                                          {"register"},
                                                          {"restart"},
                                                          {"prepare"},
                                                          {"migrate"},
                                                          {"reload"},
                                                          {"start", "now"},
                                                          {"reload", "-a", "-p", "x"}};
  for (const std::vector<std::string>& words : commands) {
    SCOPED_TRACE(words.front());
    std::vector<std::string> args = {"cluster"};
    args.insert(args.end(), words.begin(), words.end());
    const RunResult got = home->Tuvo(args, {std::nullopt, {{"PGHOST", "127.0.0.1"}, {"PGPORT", "5432"}}});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, kDatabaseDown);
  }
}

TEST_F(TuvoBinary, ParserErrorsEndWithStatusOne) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"help"}, {"nosuch"}, {"cluster", "--version"}, {"cluster", "reload", "--server"}}) {
    SCOPED_TRACE(args.back());
    const RunResult got = home->Tuvo(args);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << got.err;
  }
}

// A mistyped command fails wherever it is typed, so a script sees it: the
// text on standard error only (it is not logged), status 1. cluster alone
// still shows its help.
TEST_F(TuvoBinary, AWordThatNamesNoCommandFailsAfterTuvoAndAfterCluster) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string unknownUnderCluster =
      "Error: unknown command \"stpo\" for \"tuvo cluster\"\n"
      "Run 'tuvo cluster --help' for usage.\n";
  for (const Case& c : std::vector<Case>{
           {{"stpo"}, 1, "Error: unknown command \"stpo\" for \"tuvo\"\nRun 'tuvo --help' for usage.\n"},
           {{"cluster", "stpo"}, 1, unknownUnderCluster},
           {{"cluster", "stpo", "extra"}, 1, unknownUnderCluster},
           {{"cluster"}, 0, ""},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::filesystem::remove_all(home->LogDirectory());
    const RunResult got = home->Tuvo(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(got.out.rfind("Perform <command> on each segment host in the cluster\n\nUsage: tuvo cluster", 0), 0u)
          << got.out;
    } else {
      EXPECT_EQ(got.out, "");
    }
    EXPECT_EQ(testsupport::ReadWholeFile(home->TodaysLogFile()).value_or(""), "");
  }
}

// Start-up makes the log directory and the day's file before the command
// line is read, whatever the command line says.
TEST_F(TuvoBinary, EveryRunSetsUpTheDaysLogFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"--version"}, 0}, Case{{"-h"}, 0}, Case{{"clustr", "start"}, 1}}) {
    SCOPED_TRACE(c.args.front());
    std::filesystem::remove_all(home->LogDirectory());
    const std::string before = home->TodaysLogFile();
    const RunResult got = home->Tuvo(c.args);
    const std::string after = home->TodaysLogFile();
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(std::filesystem::is_directory(home->LogDirectory()));
    EXPECT_TRUE(std::filesystem::is_regular_file(before) || std::filesystem::is_regular_file(after));
  }
}

// Lines reach the log file as the bare message, and a second run of the day
// appends to the first run's file.
TEST_F(TuvoBinary, LoggedLinesAreBareMessagesAppendedForTheDay) {
  const std::string logFile = home->TodaysLogFile();
  EXPECT_EQ(home->Tuvo({"cluster", "start"}, kDatabaseDownEnv).status, 1);
  EXPECT_EQ(home->Tuvo({"cluster", "stop"}, kDatabaseDownEnv).status, 1);
  if (home->TodaysLogFile() != logFile) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(testsupport::ReadWholeFile(logFile).value_or("<no log file>"), std::string(kDatabaseDown) + kDatabaseDown);
}

TEST_F(TuvoBinary, UnusableLogDirectoryIsFatalBeforeAnyOutput) {
  std::ofstream(home->LogDirectory()) << "a file in the way\n";
  const RunResult got = home->Tuvo({"--version"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, home->LogDirectory() + " is a file, not a directory\n");
}

}  // namespace
