// The report's target refused where it would reach the wrong reader or the
// wrong file: a descriptor that the caller did not hand over (one of tuvo's
// own, or none), another user's FIFO or link in a sticky folder, and a
// directory behind one's own link. Each is refused at the check, before any
// byte is written or anyone waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/run_report_file.h"
#include "operating/standard_descriptors.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using testsupport::RunInChild;
using testsupport::TempDir;

// "ok", or the refusal's text.
std::string checked(const std::string& path) {
  auto file = RunReportFile::Open(path);
  return file ? "ok" : file.error().Message();
}

std::string refusal(const std::string& path, const std::string& reason) {
  return "cannot write TUVO_REPORT file " + path + ": " + reason;
}

// Two user ids that have no entry in the user database, one per test run.
uid_t loneUser(int which) { return 60000 + static_cast<uid_t>(::getpid()) % 5000 * 2 + static_cast<uid_t>(which); }

// check's text as the lone user uid gives it, in a child.
std::string asUser(uid_t uid, const std::function<std::string()>& check) {
  return RunInChild([&] {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return std::string("no setresuid");
    return check();
  });
}

TEST(ReportTargetRefusalsTest, OnlyADescriptorHandedOverAtTheStartIsTaken) {
  TempDir dir;
  const int before = ::open(dir.Join("before").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(before, 0);
  operating::NoteDescriptorsOpenAtStart();
  // One of the process's own, as its log file is, and a number open nowhere.
  const int own = ::open(dir.Join("own").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(own, 0);
  const std::string none = std::to_string(own + 1000);
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    EXPECT_EQ(checked(prefix + std::to_string(before)), "ok");
    EXPECT_EQ(checked(prefix + std::to_string(own)), refusal(prefix + std::to_string(own), "not an open descriptor"));
    EXPECT_EQ(checked(prefix + none), refusal(prefix + none, "not an open descriptor"));
  }
  ::close(own);
  ::close(before);
  EXPECT_EQ(testsupport::ReadFile(dir.Join("own")), "");
}

// Closed when tuvo started (cron, >&-), standard output is the null device
// that tuvo opened in its place: a report there would be lost unsaid.
TEST(ReportTargetRefusalsTest, AStandardStreamClosedAtTheStartIsNoDescriptorToWriteInto) {
  const std::string got = RunInChild([] {
    ::close(STDOUT_FILENO);
    operating::NoteDescriptorsOpenAtStart();
    operating::ReopenClosedStandardDescriptors();
    return checked("/dev/stdout") + "|" + checked("/dev/stderr");
  });
  EXPECT_EQ(got, refusal("/dev/stdout", "not an open descriptor") + "|ok");
}

TEST(ReportTargetRefusalsTest, OnesOwnLinkToADirectoryIsADirectory) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.Join("folder").c_str(), dir.Join("r.json").c_str()), 0);
  ASSERT_EQ(::symlink("r.json", dir.Join("again").c_str()), 0);
  EXPECT_EQ(checked(dir.Join("r.json")), refusal(dir.Join("r.json"), "it is a directory"));
  EXPECT_EQ(checked(dir.Join("again")), refusal(dir.Join("again"), "it is a directory"));
  struct stat info {};
  ASSERT_EQ(::lstat(dir.Join("r.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// A sticky folder that everyone may write to, as /tmp, owned by root, in a
// folder that everyone may enter.
class ReportTargetInAStickyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as other users";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  }

  TempDir dir;
  const std::string shared = dir.Join("tmp");
  const uid_t theirs = loneUser(0);
  const uid_t mine = loneUser(1);
};

// A FIFO that the other user made (mkfifo -m 622) and reads: the report
// would stream to them, or hold the run for ever without a reader.
TEST_F(ReportTargetInAStickyFolder, AnotherUsersFifoIsRefusedForRootAndForAUser) {
  const std::string fifo = shared + "/run.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0622), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0622), 0);
  ASSERT_EQ(::chown(fifo.c_str(), theirs, theirs), 0);
  // Through one's own link to it, too.
  const std::string link = dir.Join("link.json");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  const std::string expected = refusal(fifo, "it is another user's, in a sticky directory");
  EXPECT_EQ(checked(fifo), expected);
  EXPECT_EQ(checked(link), refusal(link, "it is another user's, in a sticky directory"));
  EXPECT_EQ(asUser(mine, [&] { return checked(fifo); }), expected);
  // The maker's own, with its reader waiting, is written into as ever.
  EXPECT_EQ(asUser(theirs,
                   [&] {
                     const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                     if (reader < 0) return std::string("no reader");
                     std::string got = checked(fifo);
                     ::close(reader);
                     return got;
                   }),
            "ok");
}

// A folder reached through another user's link in the sticky folder: the
// report would land wherever they point it (here a private folder).
TEST_F(ReportTargetInAStickyFolder, AnotherUsersLinkOnTheWayIsRefusedForRootAndForAUser) {
  const std::string privateFolder = dir.Join("private");
  ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(privateFolder.c_str(), mine, mine), 0);
  testsupport::WriteFile(privateFolder + "/run.json", "keep\n");
  ASSERT_EQ(::chown((privateFolder + "/run.json").c_str(), mine, mine), 0);
  const std::string link = shared + "/reports";
  ASSERT_EQ(::symlink(privateFolder.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), theirs, theirs), 0);
  // Behind another folder and a link of one's own, and with ".." after it.
  ASSERT_EQ(::symlink(link.c_str(), dir.Join("mine").c_str()), 0);
  const std::vector<std::string> paths = {link + "/run.json", dir.Join("mine/run.json"),
                                          link + "/../reports/./run.json"};
  for (const std::string& path : paths) {
    const std::string expected = refusal(path, "a part of the path is another user's link, in a sticky directory");
    EXPECT_EQ(checked(path), expected);
    EXPECT_EQ(asUser(mine, [&] { return checked(path); }), expected);
  }
  EXPECT_EQ(testsupport::ReadFile(privateFolder + "/run.json"), "keep\n");
  // The link's owner follows it, and so does everyone a link of the
  // folder's owner.
  ASSERT_EQ(::chown(privateFolder.c_str(), theirs, theirs), 0);
  ASSERT_EQ(::chown((privateFolder + "/run.json").c_str(), theirs, theirs), 0);
  EXPECT_EQ(asUser(theirs, [&] { return checked(link + "/run.json"); }), "ok");
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(checked(link + "/run.json"), "ok");
}

}  // namespace
}  // namespace cmd
