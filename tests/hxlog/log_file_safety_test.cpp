// The day's log file is opened without waiting, only as a regular file, and
// only through a directory and links that root or the user owns: whoever
// else owns them could send the lines of a root run into any file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "hxlog/log_file.h"
#include "hxlog/logger.h"
#include "support/files.h"
#include "support/logger_fixture.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;

constexpr uid_t userUid = 1001;       // the user of the fixture's record
constexpr uid_t strangerUid = 65534;  // anyone else

const std::string fileName = "tuvo_cli_20261216.log";

// A socket bound at path, closed again at the end of the scope; the path
// stays behind as a socket file.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

class LogFileSafetyTest : public testsupport::LoggerTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root to make";
    table->CurrentUser = [this]() -> operating::Result<operating::UserRecord> {
      return operating::UserRecord{std::to_string(userUid), "1001", "dbadmin", "", home.Path()};
    };
    table->LookupUser = [](uid_t uid) -> operating::Result<operating::UserRecord> {
      if (uid == strangerUid) return operating::UserRecord{"65534", "65534", "mallory", "", "/home/mallory"};
      return operating::Error("user: unknown userid " + std::to_string(uid));
    };
    ASSERT_EQ(::mkdir(LogDir().c_str(), 0755), 0);
  }

  std::string LogDir() const { return home.Join("hxAdminLogs"); }
  std::string LogFile() const { return LogDir() + "/" + fileName; }

  // The fatal text of InitializeLogging, or "" when it returned.
  std::string InitializeFailure() {
    hxlog::logger.reset();
    try {
      hxlog::InitializeLogging("tuvo_cli", "");
    } catch (const hxlog::FatalError& fatal) {
      return fatal.what();
    }
    return "";
  }

  // One line through the new logger, to see where it lands.
  void LogOneLine(const std::string& line) {
    SetEmptyPrefix();
    hxlog::logger->logStdout = std::make_unique<hxlog::LineWriter>(nullptr);
    hxlog::Info("%s", line);
  }

  testsupport::TempDir home;
  testsupport::TempDir elsewhere;
};

std::string refusedFile(const std::string& path, const std::string& reason) {
  return "Cannot open log file " + path + ": " + reason;
}

TEST_F(LogFileSafetyTest, WhatIsNoRegularFileIsRefusedWithoutWaitingForIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* kind;
  };
  int reader = -1;
  for (const Case& c : std::vector<Case>{
           {"a named pipe nobody reads", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
            "a named pipe"},
           {"a named pipe somebody reads",
            [&reader](const std::string& p) {
              ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
              reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
              ASSERT_GE(reader, 0);
            },
            "a named pipe"},
           {"a link of root's to the null device",
            [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }, "a character device"},
           {"a link of the user's to a named pipe",
            [this](const std::string& p) {
              ASSERT_EQ(::mkfifo(elsewhere.Join("pipe").c_str(), 0644), 0);
              ASSERT_EQ(::symlink(elsewhere.Join("pipe").c_str(), p.c_str()), 0);
              ASSERT_EQ(::lchown(p.c_str(), userUid, userUid), 0);
            },
            "a named pipe"},
       }) {
    SCOPED_TRACE(c.name);
    ::unlink(LogFile().c_str());
    ::unlink(elsewhere.Join("pipe").c_str());
    c.make(LogFile());
    EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), std::string("it is ") + c.kind + ", not a regular file"));
    EXPECT_EQ(hxlog::logger, nullptr);
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }

  ::unlink(LogFile().c_str());
  BoundSocket socket(LogFile());
  ASSERT_TRUE(socket.Bound());
  EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), "it is a socket, not a regular file"));
}

TEST_F(LogFileSafetyTest, ALinkOfRootsOrTheUsersIsFollowedAndAnyOtherRefused) {
  const std::string target = elsewhere.Join("target.log");
  struct Case {
    uid_t linkOwner;
    bool targetExists;
    std::string failure;
  };
  for (const Case& c : std::vector<Case>{
           {0, true, ""},
           {userUid, true, ""},
           {0, false, ""},  // created through the link, as ever
           {strangerUid, true,
            refusedFile(LogFile(), "it is a symbolic link owned by mallory (uid 65534), not by root or dbadmin")},
           {strangerUid + 1, false,
            refusedFile(LogFile(), "it is a symbolic link owned by uid 65535, not by root or dbadmin")},
       }) {
    SCOPED_TRACE(::testing::Message() << "link of uid " << c.linkOwner << (c.targetExists ? "" : ", no target"));
    ::unlink(LogFile().c_str());
    ::unlink(target.c_str());
    if (c.targetExists) std::ofstream(target) << "earlier\n";
    ASSERT_EQ(::symlink(target.c_str(), LogFile().c_str()), 0);
    ASSERT_EQ(::lchown(LogFile().c_str(), c.linkOwner, c.linkOwner), 0);
    EXPECT_EQ(InitializeFailure(), c.failure);
    if (!c.failure.empty()) {
      EXPECT_EQ(ReadFile(target), c.targetExists ? "earlier\n" : "");
      continue;
    }
    LogOneLine("through the link");
    EXPECT_EQ(ReadFile(target), std::string(c.targetExists ? "earlier\n" : "") + "through the link\n");
  }
}

TEST_F(LogFileSafetyTest, ALogDirectoryOfAnyoneButRootOrTheUserIsRefused) {
  const std::string real = elsewhere.Join("logs");
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool throughLink;
    uid_t linkOwner;
    uid_t directoryOwner;
    std::string failure;
  };
  const std::string refused = "Cannot use log directory " + LogDir() + ": ";
  for (const Case& c : std::vector<Case>{
           {"the user's directory", false, 0, userUid, ""},
           {"root's link to the user's directory", true, 0, userUid, ""},
           {"the user's link to root's directory", true, userUid, 0, ""},
           {"a stranger's directory", false, 0, strangerUid,
            refused + "it is owned by mallory (uid 65534), not by root or dbadmin"},
           {"root's link to a stranger's directory", true, 0, strangerUid,
            refused + "it is owned by mallory (uid 65534), not by root or dbadmin"},
           {"a stranger's link to root's directory", true, strangerUid, 0,
            refused + "it is a symbolic link owned by mallory (uid 65534), not by root or dbadmin"},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(LogDir());  // a link goes, not what it points to
    ::unlink((real + "/" + fileName).c_str());
    std::string directory = c.throughLink ? real : LogDir();
    if (c.throughLink) {
      ASSERT_EQ(::symlink(real.c_str(), LogDir().c_str()), 0);
      ASSERT_EQ(::lchown(LogDir().c_str(), c.linkOwner, c.linkOwner), 0);
    } else {
      ASSERT_EQ(::mkdir(LogDir().c_str(), 0755), 0);
    }
    ASSERT_EQ(::chown(directory.c_str(), c.directoryOwner, c.directoryOwner), 0);
    EXPECT_EQ(InitializeFailure(), c.failure);
    // Nothing is made in a directory that is refused.
    EXPECT_EQ(::access((directory + "/" + fileName).c_str(), F_OK) == 0, c.failure.empty());
  }
}

TEST_F(LogFileSafetyTest, RootIsTheOnlyTrustedOwnerOfARootRun) {
  table->CurrentUser = [this]() -> operating::Result<operating::UserRecord> {
    return operating::UserRecord{"0", "0", "root", "", home.Path()};
  };
  ASSERT_EQ(::chown(LogDir().c_str(), userUid, userUid), 0);
  EXPECT_EQ(InitializeFailure(), "Cannot use log directory " + LogDir() + ": it is owned by uid 1001, not by root");
}

// The link checked is the link opened: one swapped for another between the
// check and the open is refused (here through the seam, as the race would).
TEST_F(LogFileSafetyTest, ALinkReplacedWhileItIsOpenedIsRefused) {
  const std::string target = elsewhere.Join("target.log");
  ASSERT_EQ(::symlink(target.c_str(), LogFile().c_str()), 0);
  auto realLstat = table->Lstat;
  int linkLooks = 0;
  table->Lstat = [&](const std::string& path) -> operating::Result<operating::FileInfo> {
    auto info = realLstat(path);
    if (path == LogFile() && info && ++linkLooks == 2) info->Inode += 1;
    return info;
  };
  EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), "the symbolic link changed while it was opened"));
  EXPECT_EQ(linkLooks, 2);
}

}  // namespace
