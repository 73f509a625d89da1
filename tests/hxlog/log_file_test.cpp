/*
 * Starts logging against real files under a temporary home and checks where the day's file is
 * placed, how it is opened and with which text a failure ends. A test points the user record at a
 * home with UseHome, calls initializeFailure, which turns the fatal error into a string, and then
 * looks at the file system and at the global hxlog::logger. That logger is shared state: while one
 * exists, a further initialisation does nothing, so a test that needs a second real one must reset
 * it or work in a child process. Where touching the disk is out of the question, the calls in the
 * seam table are replaced and recorded.
 */
#include "hxlog/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "hxlog/logger.h"
#include "operating/streams.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/logger_fixture.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;

const std::string fileName = "tuvo_cli_20261216.log";

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the failure is recorded and the zeroed structure gives 0.
mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fatal text of InitializeLogging, or "" when it returned.
std::string initializeFailure(const std::string& directory = "") {
  try {
    hxlog::InitializeLogging("tuvo_cli", directory);
  } catch (const hxlog::FatalError& fatal) {
    return fatal.what();
  }
  return "";
}

// Logging set up under a private home in a temporary directory; no logger
// exists when a test starts.
class LogFileTest : public testsupport::LoggerTest {
 protected:
  LogFileTest() {
    UseHome(home.Path());
    // The home is read when the lookup happens, not when the fixture is built, so UseHome works at
    // any time before the logger is initialised.
    table->CurrentUser = [this]() -> operating::Result<operating::UserRecord> {
      ++userLookups;
      return operating::UserRecord{"1001", "1001", "dbadmin", "", homeDir};
    };
    // With a fixed mask of 022 the modes 0755 and 0644 come out whole, whatever mask the tests
    // were started with. The mask is process-wide, so the destructor puts the old one back.
    savedUmask = ::umask(022);
  }
  ~LogFileTest() override { ::umask(savedUmask); }

  void UseHome(const std::string& dir) { homeDir = dir; }
  std::string LogDir() const { return homeDir + "/hxAdminLogs"; }

  testsupport::TempDir home;
  std::string homeDir;
  int userLookups = 0;
  mode_t savedUmask = 0;
};

// Two levels above the log directory are missing as well, and each one made must have mode 0755.
TEST_F(LogFileTest, MakesTheDirectoryWithItsParentsAndOpensTheDaysFile) {
  UseHome(home.Join("missing/parents"));
  ASSERT_EQ(initializeFailure(), "");
  ASSERT_NE(hxlog::logger, nullptr);
  EXPECT_EQ(hxlog::logger->logFileName, LogDir() + "/" + fileName);
  EXPECT_EQ(hxlog::logger->shellVerbosity, hxlog::VerbosityInfo);
  EXPECT_EQ(hxlog::logger->fileVerbosity, hxlog::VerbosityMax);
  EXPECT_EQ(hxlog::logger->header, "tuvo_cli:dbadmin:node1:004242-[%s]:-");
  for (const std::string& dir : {home.Join("missing"), home.Join("missing/parents"), LogDir()}) {
    EXPECT_EQ(permissionsOf(dir), 0755u) << dir;
  }
  EXPECT_EQ(permissionsOf(hxlog::logger->logFileName), 0644u);

  hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  // The terminal writer gets no stream, so the line goes to the file alone.
  hxlog::logger->logStdout = std::make_unique<hxlog::LineWriter>(nullptr);
  hxlog::Info("first line");
  EXPECT_EQ(ReadFile(hxlog::logger->logFileName), "first line\n");
}

TEST_F(LogFileTest, TheOpenFileIsNotInheritedByChildProcesses) {
  ASSERT_EQ(initializeFailure(), "");
  auto* file = dynamic_cast<operating::FileWriter*>(hxlog::logger->logFile->Stream());
  ASSERT_NE(file, nullptr);
  // F_GETFD reads the flags of the descriptor, where close-on-exec lives; F_GETFL below reads
  // those of the open file. The access mode there is a value and not a bit, hence the mask
  // O_ACCMODE.
  int flags = ::fcntl(file->Fd(), F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  int statusFlags = ::fcntl(file->Fd(), F_GETFL);
  EXPECT_NE(statusFlags & O_APPEND, 0);
  EXPECT_EQ(statusFlags & O_ACCMODE, O_WRONLY);
  // Opened without waiting, it writes like any file again.
  EXPECT_EQ(statusFlags & O_NONBLOCK, 0);
}

TEST_F(LogFileTest, AnExistingDirectoryIsKeptAndASecondRunAppends) {
  // The modes 0700 and 0600 are narrower than those the logger would give, so the checks at the
  // end show that it did not reset them.
  ASSERT_EQ(::mkdir(LogDir().c_str(), 0700), 0);
  {
    // The inner scope closes the stream, so the earlier line is on disk before the logger appends
    // to it.
    std::ofstream earlier(LogDir() + "/" + fileName);
    earlier << "earlier run\n";
  }
  ASSERT_EQ(::chmod((LogDir() + "/" + fileName).c_str(), 0600), 0);
  ASSERT_EQ(initializeFailure(), "");
  hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  hxlog::logger->logStdout = std::make_unique<hxlog::LineWriter>(nullptr);
  hxlog::Info("this run");
  EXPECT_EQ(ReadFile(LogDir() + "/" + fileName), "earlier run\nthis run\n");
  EXPECT_EQ(permissionsOf(LogDir()), 0700u);
  EXPECT_EQ(permissionsOf(LogDir() + "/" + fileName), 0600u);
}

// The logger keeps the path by way of the link as its file name, while the file appears in the
// directory behind it.
TEST_F(LogFileTest, ASymbolicLinkToADirectoryServesAsTheDirectory) {
  ASSERT_EQ(::mkdir(home.Join("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(home.Join("real").c_str(), LogDir().c_str()), 0);
  ASSERT_EQ(initializeFailure(), "");
  EXPECT_EQ(hxlog::logger->logFileName, LogDir() + "/" + fileName);
  EXPECT_EQ(::access(home.Join("real/" + fileName).c_str(), F_OK), 0);
}

TEST_F(LogFileTest, AGivenDirectoryIsUsedUnchangedButTheUserIsStillLookedUp) {
  // The slash at the end is kept, so the file name has two in a row, which the system reads as
  // one. The default directory must not be made along the way.
  std::string given = home.Join("given/");
  ASSERT_EQ(initializeFailure(given), "");
  EXPECT_EQ(hxlog::logger->logFileName, given + "/" + fileName);
  EXPECT_EQ(hxlog::logger->logFileName, home.Join("given//" + fileName));
  EXPECT_EQ(::access(home.Join("given/" + fileName).c_str(), F_OK), 0);
  EXPECT_EQ(::access(LogDir().c_str(), F_OK), -1);
  EXPECT_EQ(userLookups, 1 + 1);  // InitializeLogging, then the header
}

// The second and third calls name another directory and another program. Neither takes effect: the
// logger is the same object, no user is looked up and the other directory is not made.
TEST_F(LogFileTest, ASecondCallChangesNothing) {
  ASSERT_EQ(initializeFailure(), "");
  hxlog::HxLogger* first = hxlog::logger.get();
  int lookups = userLookups;
  EXPECT_EQ(initializeFailure(home.Join("elsewhere")), "");
  hxlog::InitializeLogging("other", "");
  EXPECT_EQ(hxlog::logger.get(), first);
  EXPECT_EQ(hxlog::logger->logFileName, LogDir() + "/" + fileName);
  EXPECT_EQ(userLookups, lookups);
  EXPECT_EQ(::access(home.Join("elsewhere").c_str(), F_OK), -1);
}

TEST_F(LogFileTest, PlacementFailuresEndWithTheirTexts) {
  std::ofstream(home.Join("plain-file")) << "x";
  ASSERT_EQ(::mkdir(home.Join("dir-at-file").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("dir-at-file/hxAdminLogs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("dir-at-file/hxAdminLogs/" + fileName).c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string home;
    std::string text;
  };
  // The first case writes a plain file at the log directory's path, and its empty text marks it
  // for the step that does so. The other two have homes of their own below, so that file does not
  // disturb them.
  for (const Case& c : std::vector<Case>{
           {"file at the directory's path", home.Path(), ""},  // filled below
           {"parent is a regular file", home.Join("plain-file"),
            "Cannot stat log directory " + home.Join("plain-file/hxAdminLogs") + ": stat " +
                home.Join("plain-file/hxAdminLogs") + ": not a directory"},
           {"directory at the file's path", home.Join("dir-at-file"),
            "open " + home.Join("dir-at-file/hxAdminLogs/" + fileName) + ": is a directory"},
       }) {
    SCOPED_TRACE(c.name);
    // Keeps the cases apart: a logger left by a case that wrongly succeeded would make the next
    // one return "" at once.
    hxlog::logger.reset();
    UseHome(c.home);
    std::string expected = c.text;
    if (expected.empty()) {
      std::ofstream(LogDir()) << "not a directory";
      expected = LogDir() + " is a file, not a directory";
    }
    EXPECT_EQ(initializeFailure(), expected);
    EXPECT_EQ(hxlog::logger, nullptr);
  }
}

TEST_F(LogFileTest, UnwritablePlacesEndWithPermissionDenied) {
  // Run as an ordinary user, so that permission bits apply even under root.
  ASSERT_EQ(::chmod(home.Path().c_str(), 0755), 0);
  // Mode 0555 lets the child enter and look but not create. So the lookup under "locked" succeeds
  // in finding nothing and mkdir is refused, while under "full" the directory is there and the
  // refusal comes from the open.
  ASSERT_EQ(::mkdir(home.Join("locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir(home.Join("full").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(home.Join("full/hxAdminLogs").c_str(), 0555), 0);
  struct Case {
    std::string home;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {home.Join("locked"), "Cannot create log directory " + home.Join("locked/hxAdminLogs") + ": mkdir " +
                                     home.Join("locked/hxAdminLogs") + ": permission denied"},
           // The missing parent that could not be made is named.
           {home.Join("locked/sub"), "Cannot create log directory " + home.Join("locked/sub/hxAdminLogs") + ": mkdir " +
                                         home.Join("locked/sub") + ": permission denied"},
           {home.Join("full"), "open " + home.Join("full/hxAdminLogs/" + fileName) + ": permission denied"},
       }) {
    UseHome(c.home);
    // Root is not held back by permission bits, and a process that has dropped root should not go
    // on to run other tests. Each case therefore runs in a child that hands back its text, and any
    // logger made there ends with it.
    std::string text = testsupport::RunInChild([] {
      if (!testsupport::DropRootPrivileges()) return std::string("could not drop root");
      return initializeFailure();
    });
    EXPECT_EQ(text, c.text);
  }
}

// With an empty home the path begins at the root directory, so every call that would touch the
// disk is replaced. The record of calls also fixes their order: look, make, look again without
// following a link, open.
TEST_F(LogFileTest, AnEmptyHomeDirectoryGivesSlashHxAdminLogs) {
  UseHome("");
  std::vector<std::string> calls;
  // Reporting the directory as missing is what leads to the mkdir call.
  table->Stat = [&](const std::string& path) -> operating::Result<operating::FileInfo> {
    calls.push_back("stat " + path);
    return operating::PathError("stat", path, ENOENT);
  };
  table->MakeDirectories = [&](const std::string& path, mode_t mode) -> operating::Status {
    calls.push_back(fmt::format("mkdir {} {:o}", path, mode));
    return operating::Ok();
  };
  // The look after mkdir has to show a directory with a mode that passes the check, or the open
  // would not be reached.
  table->Lstat = [&](const std::string& path) -> operating::Result<operating::FileInfo> {
    calls.push_back("lstat " + path);
    operating::FileInfo made;
    made.Mode = S_IFDIR | 0755;
    return made;
  };
  table->OpenFileWrite = [&](const std::string& path, int flags,
                             mode_t mode) -> operating::Result<std::shared_ptr<operating::WriteCloser>> {
    calls.push_back(fmt::format("open {} {:#x} {:o}", path, flags, mode));
    return std::shared_ptr<operating::WriteCloser>(std::make_shared<testsupport::MemoryStream>());
  };
  ASSERT_EQ(initializeFailure(), "");
  // Write-only, create, append (0x441), and for a safe open: no waiting
  // (O_NONBLOCK), no controlling terminal (O_NOCTTY), no link followed
  // unchecked (O_NOFOLLOW).
  EXPECT_EQ(calls, (std::vector<std::string>{"stat /hxAdminLogs", "mkdir /hxAdminLogs 755", "lstat /hxAdminLogs",
                                             "open /hxAdminLogs/" + fileName + " 0x20d41 644"}));
  EXPECT_EQ(hxlog::logger->logFileName, "/hxAdminLogs/" + fileName);
}

// A directory is given, so the home is not needed, and yet the failed lookup ends the start. The
// id in the text is that of the real process, not one from the record.
TEST_F(LogFileTest, AMissingUserEntryIsFatalAndNamesTheUserId) {
  table->CurrentUser = []() -> operating::Result<operating::UserRecord> {
    return operating::Error("user: unknown userid 4242");
  };
  EXPECT_EQ(initializeFailure(home.Path()),
            "Cannot look up the current user (uid " + std::to_string(::getuid()) + "): user: unknown userid 4242");
  EXPECT_EQ(hxlog::logger, nullptr);
}

TEST_F(LogFileTest, TheFileNameCarriesTheLocalDate) {
  EXPECT_EQ(hxlog::GenerateLogFileName("tuvo_cli", "/home/dbadmin/hxAdminLogs"),
            "/home/dbadmin/hxAdminLogs/tuvo_cli_20261216.log");
  // 16 December is day 350 of 2026, so going back 349 days gives 1 January. Month and day keep
  // their leading zeros: 0101.
  table->Now = [] { return testsupport::FixedLocalTime() - std::chrono::hours(24 * 349); };
  EXPECT_EQ(hxlog::GenerateLogFileName("p", "d"), "d/p_20260101.log");
}

}  // namespace
