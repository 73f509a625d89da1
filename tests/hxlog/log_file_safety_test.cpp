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

// Two ids besides root's 0 carry the ownership cases: 1001 is the second accepted owner, 65534 a
// refused one. Where a case needs an owner with no name at all it uses strangerUid + 1, that is
// 65535.
constexpr uid_t userUid = 1001;       // the user of the fixture's record
constexpr uid_t strangerUid = 65534;  // anyone else

// The program name followed by the date. The date comes from the seam's clock, which the fixture
// holds at 16 December 2026, so the name can be spelled out instead of computed.
const std::string fileName = "tuvo_cli_20261216.log";

// A socket bound at path, closed again at the end of the scope; the path
// stays behind as a socket file.
class BoundSocket {
 public:
  // The address starts zeroed and at most size - 1 bytes are copied, so the path is always
  // terminated; a longer one would be cut short and bound under another name. A failed bind is
  // only recorded, and the test must ask Bound() before it relies on the socket file.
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

// Each test arranges owners, modes and links under the home directory, then compares the text from
// InitializeFailure with the one it expects, where an empty text means that logging started. The
// process itself is root, but the user record says 1001, so both ids count as accepted owners.
class LogFileSafetyTest : public testsupport::LoggerTest {
 protected:
  // Giving files to other users with chown takes root. The skip returns from SetUp at once, and
  // the test body is then not run either, so nothing below is half prepared.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "files of other owners need root to make";
    // The home directory is that of the temporary directory, so the default log directory lands
    // inside it and never in a real home.
    table->CurrentUser = [this]() -> operating::Result<operating::UserRecord> {
      return operating::UserRecord{std::to_string(userUid), "1001", "dbadmin", "", home.Path()};
    };
    // Only the stranger has a name. Any other id gives an error, and the messages then fall back
    // to the bare number: 65534 reads "mallory (uid 65534)", 65535 just "uid 65535".
    table->LookupUser = [](uid_t uid) -> operating::Result<operating::UserRecord> {
      if (uid == strangerUid) return operating::UserRecord{"65534", "65534", "mallory", "", "/home/mallory"};
      return operating::Error("user: unknown userid " + std::to_string(uid));
    };
    // The directory exists beforehand and belongs to root, so tests about the day's file get past
    // the directory check. Tests about the directory itself remove it and make their own.
    ASSERT_EQ(::mkdir(LogDir().c_str(), 0755), 0);
  }

  std::string LogDir() const { return home.Join("hxAdminLogs"); }
  std::string LogFile() const { return LogDir() + "/" + fileName; }

  // The fatal text of InitializeLogging, or "" when it returned.
  std::string InitializeFailure() {
    // InitializeLogging returns without doing anything while a logger exists. Without this reset,
    // a case that follows an accepted one would report "" without having opened its file.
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
    // With no prefix the file receives exactly the line, and with no stream behind the terminal
    // writer nothing shows up in the test's output. Both settings belong to the current logger, so
    // they are made anew after each InitializeFailure.
    SetEmptyPrefix();
    hxlog::logger->logStdout = std::make_unique<hxlog::LineWriter>(nullptr);
    // The line is passed as an argument, not as the format, so a percent sign in it would stay as
    // it is.
    hxlog::Info("%s", line);
  }

  testsupport::TempDir home;
  // Holds what the links point to, so that following a link really leads out of the log directory.
  testsupport::TempDir elsewhere;
};

std::string refusedFile(const std::string& path, const std::string& reason) {
  return "Cannot open log file " + path + ": " + reason;
}

// A plain open for writing waits on a named pipe until somebody reads it, so a lost O_NONBLOCK
// would show up here as a hang. Without a reader the non-blocking open fails by itself, with one
// it succeeds; both must end in the same text, so the kind has to be found either way.
TEST_F(LogFileSafetyTest, WhatIsNoRegularFileIsRefusedWithoutWaitingForIt) {
  struct Case {
    const char* name;
    // An ASSERT inside one of these functions leaves only that function, and the test body goes on
    // to the comparison.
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
              // The reading side is opened without waiting too, since no writer exists yet. It
              // must stay open until InitializeFailure has run, or this case would be the same as
              // the one before.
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
              // lchown changes the link and leaves the pipe with root. Both owners are then
              // acceptable, and only the kind of the target can cause the refusal.
              ASSERT_EQ(::lchown(p.c_str(), userUid, userUid), 0);
            },
            "a named pipe"},
       }) {
    // What the case before left is removed first, because mkfifo and symlink fail on a name that
    // exists. On the first pass the two calls find nothing, which does no harm.
    SCOPED_TRACE(c.name);
    ::unlink(LogFile().c_str());
    ::unlink(elsewhere.Join("pipe").c_str());
    c.make(LogFile());
    EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), std::string("it is ") + c.kind + ", not a regular file"));
    EXPECT_EQ(hxlog::logger, nullptr);
    // The exchange puts -1 back, so the descriptor is closed once and the cases after it, which
    // open no reader, skip the close.
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }

  ::unlink(LogFile().c_str());
  // Binding makes the socket file and fails if the path exists, hence the unlink just before. The
  // object lives to the end of the test, so the socket is still bound while the logger tries the
  // path.
  BoundSocket socket(LogFile());
  ASSERT_TRUE(socket.Bound());
  EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), "it is a socket, not a regular file"));
}

// Here the owner of the link decides, whether or not its target exists. The last case has no
// target, and must be refused for its link rather than for the missing file.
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
    // The earlier line shows afterwards whether the target was left alone, appended to or
    // truncated.
    if (c.targetExists) std::ofstream(target) << "earlier\n";
    ASSERT_EQ(::symlink(target.c_str(), LogFile().c_str()), 0);
    // chown would follow the link and change the target, or fail where there is none; lchown sets
    // the owner of the link itself.
    ASSERT_EQ(::lchown(LogFile().c_str(), c.linkOwner, c.linkOwner), 0);
    EXPECT_EQ(InitializeFailure(), c.failure);
    if (!c.failure.empty()) {
      // After a refusal the target holds what it held before: the earlier line, or nothing where
      // there was no target.
      EXPECT_EQ(ReadFile(target), c.targetExists ? "earlier\n" : "");
      continue;
    }
    // Writing a line proves that the open reached the target: an existing one ends as "earlier"
    // and then the new line, a missing one holds the new line alone.
    LogOneLine("through the link");
    EXPECT_EQ(ReadFile(target), std::string(c.targetExists ? "earlier\n" : "") + "through the link\n");
  }
}

// Two owners count, the link's and that of the directory it leads to, and one stranger among them
// is enough for a refusal. The text tells which: "it is a symbolic link owned by" for the link,
// "it is owned by" for the directory. Each directory is made with mode 0755, so only ownership
// differs between the cases.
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
    // The directory that really holds the files: the target when there is a link, else the log
    // directory itself. The owner is set on it and the day's file looked for in it.
    std::string directory = c.throughLink ? real : LogDir();
    if (c.throughLink) {
      ASSERT_EQ(::symlink(real.c_str(), LogDir().c_str()), 0);
      ASSERT_EQ(::lchown(LogDir().c_str(), c.linkOwner, c.linkOwner), 0);
    } else {
      ASSERT_EQ(::mkdir(LogDir().c_str(), 0755), 0);
    }
    // The owner is set in every case, also when it is root, because the target directory outlives
    // the loop pass: the third case needs it back at 0 after the second gave it to 1001.
    ASSERT_EQ(::chown(directory.c_str(), c.directoryOwner, c.directoryOwner), 0);
    EXPECT_EQ(InitializeFailure(), c.failure);
    // Nothing is made in a directory that is refused.
    EXPECT_EQ(::access((directory + "/" + fileName).c_str(), F_OK) == 0, c.failure.empty());
  }
}

// The day's file itself: only root's or the user's, and not one that others
// may write to; the group may. What is refused keeps its lines.
TEST_F(LogFileSafetyTest, ADaysFileOfAStrangersOrThatOthersMayWriteIsRefused) {
  const std::string target = elsewhere.Join("target.log");
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool throughLink;  // root's link in the log directory, to a file elsewhere
    std::string failure;
  };
  for (const Case& c : std::vector<Case>{
           {"root's file", 0, 0644, false, ""},
           {"the user's file", userUid, 0600, false, ""},
           {"the user's file the group may write", userUid, 0664, false, ""},
           {"a stranger's file", strangerUid, 0644, false,
            refusedFile(LogFile(), "it is owned by mallory (uid 65534), not by root or dbadmin")},
           {"a stranger's file anyone may write", strangerUid, 0666, false,
            refusedFile(LogFile(), "it is owned by mallory (uid 65534), not by root or dbadmin")},
           {"an unnamed owner's file", strangerUid + 1, 0644, false,
            refusedFile(LogFile(), "it is owned by uid 65535, not by root or dbadmin")},
           {"root's file anyone may write", 0, 0666, false,
            refusedFile(LogFile(), "others may write to it (mode 0666)")},
           {"the user's file only others may write", userUid, 0602, false,
            refusedFile(LogFile(), "others may write to it (mode 0602)")},
           {"root's sticky file anyone may write", 0, 01646, false,
            refusedFile(LogFile(), "others may write to it (mode 1646)")},
           {"root's link to root's file", 0, 0644, true, ""},
           {"root's link to a stranger's file", strangerUid, 0644, true,
            refusedFile(LogFile(), "it is owned by mallory (uid 65534), not by root or dbadmin")},
           {"root's link to a file anyone may write", 0, 0666, true,
            refusedFile(LogFile(), "others may write to it (mode 0666)")},
       }) {
    SCOPED_TRACE(c.name);
    ::unlink(LogFile().c_str());
    ::unlink(target.c_str());
    const std::string file = c.throughLink ? target : LogFile();
    std::ofstream(file) << "earlier\n";
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    // chmod sets the mode exactly, whereas the mode of a file just created depends on the
    // process's umask.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.throughLink) {
      // The link belongs to root, as the test runs as root, so in these cases only the target can
      // be at fault.
      ASSERT_EQ(::symlink(target.c_str(), LogFile().c_str()), 0);
    }
    EXPECT_EQ(InitializeFailure(), c.failure);
    if (c.failure.empty()) {
      LogOneLine("appended");
      EXPECT_EQ(ReadFile(file), "earlier\nappended\n");
    } else {
      EXPECT_EQ(hxlog::logger, nullptr);
      EXPECT_EQ(ReadFile(file), "earlier\n");
    }
  }
}

// What is checked is the file that was opened, not what the path names a
// moment later: here the seam's look at the path says all is well.
TEST_F(LogFileSafetyTest, TheOpenedFileIsCheckedNotThePath) {
  // The file really belongs to the stranger, while the two looks by path, changed below, report it
  // as root's with mode 0644. A refusal can then only come from a look at the open file.
  std::ofstream(LogFile()) << "earlier\n";
  ASSERT_EQ(::chown(LogFile().c_str(), strangerUid, strangerUid), 0);
  // Each wrapper keeps the real look it replaces and calls it first. Only the day's file is
  // altered, so the log directory is judged by its true data, and an error is passed on as it is.
  for (auto* look : {&table->Stat, &table->Lstat}) {
    *look = [real = *look, this](const std::string& path) -> operating::Result<operating::FileInfo> {
      auto info = real(path);
      if (path == LogFile() && info) {
        info->Uid = 0;
        info->Mode = S_IFREG | 0644;
      }
      return info;
    };
  }
  EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), "it is owned by mallory (uid 65534), not by root or dbadmin"));
}

// The link's own mode must not count, as it is 0777 throughout; the mode of the directory it leads
// to does. The sticky bit is no excuse: in a directory of mode 1777 others cannot remove the file,
// yet they can put one of that name there first.
TEST_F(LogFileSafetyTest, ALogDirectoryThatOthersMayWriteIsRefused) {
  const std::string real = elsewhere.Join("logs");
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool throughLink;  // root's link, always mode 0777 itself
    mode_t mode;
    std::string failure;
  };
  const std::string refused = "Cannot use log directory " + LogDir() + ": ";
  for (const Case& c : std::vector<Case>{
           {"a directory of the user's alone", false, 0700, ""},
           {"a directory the group may write", false, 0775, ""},
           {"root's link to a directory the group may write", true, 02775, ""},
           {"a directory anyone may write", false, 0777, refused + "others may write to it (mode 0777)"},
           {"a shared directory like /tmp", false, 01777, refused + "others may write to it (mode 1777)"},
           {"a directory only others may write", false, 0703, refused + "others may write to it (mode 0703)"},
           {"root's link to a directory anyone may write", true, 01777, refused + "others may write to it (mode 1777)"},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(LogDir());
    ::unlink((real + "/" + fileName).c_str());
    // As in the test of owners, the mode is set and the file looked for in the real directory, not
    // at the link.
    const std::string directory = c.throughLink ? real : LogDir();
    if (c.throughLink) {
      ASSERT_EQ(::symlink(real.c_str(), LogDir().c_str()), 0);
    } else {
      ASSERT_EQ(::mkdir(LogDir().c_str(), 0700), 0);
    }
    // mkdir's mode is cut by the umask and chmod's is not, so a mode such as 0777 has to be set in
    // this second step.
    ASSERT_EQ(::chmod(directory.c_str(), c.mode), 0);
    EXPECT_EQ(InitializeFailure(), c.failure);
    EXPECT_EQ(::access((directory + "/" + fileName).c_str(), F_OK) == 0, c.failure.empty());
  }
}

// Whatever the file-creation mask, what the logger makes itself it accepts.
TEST_F(LogFileSafetyTest, WhatTheLoggerMakesUnderAnyMaskIsAccepted) {
  for (mode_t mask : {000, 002, 022, 077}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    // The directory goes as well, so that in each pass the logger has to make both it and the
    // file.
    std::filesystem::remove_all(LogDir());
    // The mask belongs to the whole process. It is put back before the first check, because a
    // failing ASSERT would return and leave it set for later tests.
    const mode_t before = ::umask(mask);
    const std::string failure = InitializeFailure();
    ::umask(before);
    EXPECT_EQ(failure, "");
    struct stat directory {};
    struct stat file {};
    ASSERT_EQ(::stat(LogDir().c_str(), &directory), 0);
    ASSERT_EQ(::stat(LogFile().c_str(), &file), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0755 & ~mask);
    EXPECT_EQ(file.st_mode & 07777, 0644 & ~mask);
  }
}

// When the user record is root's own, the list of accepted owners shrinks to root, and the text
// ends "not by root" without naming a second one. Id 1001, accepted in the tests above, is refused
// here and shown as a number, since LookupUser does not know it.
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
  // Counts the looks at the link itself; the test ends by requiring exactly two, so that a dropped
  // or added look is noticed.
  int linkLooks = 0;
  table->Lstat = [&](const std::string& path) -> operating::Result<operating::FileInfo> {
    auto info = realLstat(path);
    // The first look passes unchanged. The second shows an inode number one higher, as if another
    // link had taken the name; owner and kind stay the same, so only the comparison of the two
    // looks can notice.
    if (path == LogFile() && info && ++linkLooks == 2) info->Inode += 1;
    return info;
  };
  EXPECT_EQ(InitializeFailure(), refusedFile(LogFile(), "the symbolic link changed while it was opened"));
  EXPECT_EQ(linkLooks, 2);
}

}  // namespace
