// The real tuvo binary, run as root with a private home, meets a log file
// that is no regular file, or a log directory, link or file that another
// user planted or may write: it refuses at start-up, names the path and the
// reason, and exits with status 2 without writing anywhere; root's own
// links keep working.
#include <sys/stat.h>
#include <unistd.h>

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

constexpr uid_t nobody = 65534;

class LogFileRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    home = std::make_unique<PrivateHome>();
    logFile = home->TodaysLogFile();
    victim = home->Home() + "/victim";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(::mkdir(home->LogDirectory().c_str(), 0755), 0);
  }

  // tuvo bounded by timeout, so that a start-up that waits shows as 124.
  RunResult Tuvo(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"timeout", "30", TUVO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return home->Run(argv, kDatabaseDownEnv);
  }

  void PlantLink(const std::string& target, uid_t owner) const {
    ASSERT_EQ(::symlink(target.c_str(), logFile.c_str()), 0);
    ASSERT_EQ(::lchown(logFile.c_str(), owner, owner), 0);
  }

  std::unique_ptr<PrivateHome> home;
  std::string logFile;
  std::string victim;
};

TEST_F(LogFileRefusals, ANamedPipeAsTheDaysFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(logFile.c_str(), 0644), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"cluster", "start"}}) {
    SCOPED_TRACE(args.back());
    const RunResult got = Tuvo(args);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "Cannot open log file " + logFile + ": it is a named pipe, not a regular file\n");
  }
}

TEST_F(LogFileRefusals, AStrangersDirectoryOrLinkIsRefusedAndNothingIsWrittenThrough) {
  struct Case {
    const char* name;
    uid_t directoryOwner;
    uid_t linkOwner;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"a stranger's log directory", nobody, nobody,
            "Cannot use log directory " + home->LogDirectory() + ": it is owned by nobody (uid 65534), not by root\n"},
           {"a stranger's link in root's directory", 0, nobody,
            "Cannot open log file " + logFile + ": it is a symbolic link owned by nobody (uid 65534), not by root\n"},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logFile);
    ASSERT_EQ(::chown(home->LogDirectory().c_str(), c.directoryOwner, c.directoryOwner), 0);
    PlantLink(victim, c.linkOwner);
    const RunResult got = Tuvo({"cluster", "start"});
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(testsupport::ReadWholeFile(victim), "precious\n");
  }
}

// The day's file of another user, or one that others may write, in a
// directory that others may write: refused, and not a line is appended.
// Root's own file that only the group may write keeps working.
TEST_F(LogFileRefusals, AStrangersDaysFileOrOneOthersMayWriteIsRefused) {
  struct Case {
    const char* name;
    mode_t directoryMode;
    uid_t fileOwner;
    mode_t fileMode;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {"a stranger's file anyone may write, in a directory like /tmp", 01777, nobody, 0666,
            "Cannot use log directory " + home->LogDirectory() + ": others may write to it (mode 1777)\n"},
           {"a stranger's file in root's directory", 0755, nobody, 0644,
            "Cannot open log file " + logFile + ": it is owned by nobody (uid 65534), not by root\n"},
           {"root's file anyone may write", 0755, 0, 0666,
            "Cannot open log file " + logFile + ": others may write to it (mode 0666)\n"},
           {"root's file the group may write, in a directory the group may write", 0775, 0, 0664, ""},
       }) {
    SCOPED_TRACE(c.name);
    std::ofstream(logFile, std::ios::trunc) << "earlier\n";
    ASSERT_EQ(::chown(logFile.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chmod(logFile.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(home->LogDirectory().c_str(), c.directoryMode), 0);
    const RunResult got = Tuvo({"cluster", "start"});
    if (c.err.empty()) {
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.err, kDatabaseDown);
      EXPECT_EQ(testsupport::ReadWholeFile(logFile), std::string("earlier\n") + kDatabaseDown);
      continue;
    }
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(testsupport::ReadWholeFile(logFile), "earlier\n");
  }
}

TEST_F(LogFileRefusals, RootsOwnLinksKeepWorking) {
  const std::string elsewhere = home->Home() + "/logs-elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  PlantLink(elsewhere + "/today.log", 0);
  RunResult got = Tuvo({"cluster", "start"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, kDatabaseDown);
  EXPECT_EQ(testsupport::ReadWholeFile(elsewhere + "/today.log"), kDatabaseDown);

  // A log directory reached through root's link to root's directory.
  std::filesystem::remove_all(home->LogDirectory());
  ASSERT_EQ(::symlink(elsewhere.c_str(), home->LogDirectory().c_str()), 0);
  got = Tuvo({"cluster", "stop"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(testsupport::ReadWholeFile(elsewhere + "/" + std::filesystem::path(logFile).filename().string()),
            kDatabaseDown);
}

}  // namespace
