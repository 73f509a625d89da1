// The report's file: refused up front when it cannot be written, and
// replaced whole, private and in place of a symbolic link, when it is; what
// is not a regular file (a device, a FIFO, a descriptor) written into as it
// is, never replaced.
#include "cmd/run_report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "operating/standard_descriptors.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Lists hidden entries too, so a temporary file left behind would show up. A folder that cannot be
// opened gives the same empty list as an empty one. The order is whatever readdir gives, so
// callers compare names for at most one entry and otherwise only the count.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Goes no further than Open: the file object is dropped without Start or Finish, so this shows
// what is refused up front and what a check alone leaves on disk.
operating::Status CheckReportFile(const std::string& path) {
  auto file = RunReportFile::Open(path);
  if (!file) return file.error();
  return operating::Ok();
}

// Opens path as a report would, writes text into it and finishes it.
operating::Status WriteReportFile(const std::string& path, std::string_view text) {
  // The order matters: Open, Start for the descriptor, the write, then Finish. An early return
  // drops the file object without Finish.
  auto file = RunReportFile::Open(path);
  if (!file) return file.error();
  const int fd = file->Start();
  if (fd < 0) return file->Failure(errno);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return file->Failure(errno);
  // Finish hands back the error number itself, 0 for success, where Start gives a negative
  // descriptor and leaves the reason in errno.
  if (const int errnum = file->Finish(); errnum != 0) return file->Failure(errnum);
  return operating::Ok();
}

TEST(RunReportFileTest, AFileThatCannotBeWrittenIsRefusedWithItsReason) {
  TempDir dir;
  testsupport::WriteFile(dir.Join("plain"), "x");
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.Join("missing/r.json"), "no such directory"},
      {dir.Join("sub"), "it is a directory"},
      {dir.Join("sub/"), "it is a directory"},
      {dir.Join("plain/r.json"), "a part of the path is not a directory"},
  };
  // The message must repeat the path exactly as given, so "sub/" keeps its trailing slash although
  // it names the same folder as "sub".
  for (const auto& [path, reason] : cases) {
    operating::Status checked = CheckReportFile(path);
    ASSERT_FALSE(checked.ok()) << path;
    EXPECT_EQ(checked.error().Message(), "cannot write TUVO_REPORT file " + path + ": " + reason);
  }
  // Checking leaves nothing behind, refused or not.
  EXPECT_TRUE(CheckReportFile(dir.Join("sub/r.json")).ok());
  EXPECT_TRUE(CheckReportFile(dir.Join("plain")).ok());
  EXPECT_EQ(entriesOf(dir.Join("sub")), std::vector<std::string>{});
  // Still just "plain" and "sub".
  EXPECT_EQ(entriesOf(dir.Path()).size(), 2u);
}

TEST(RunReportFileTest, TheReportReplacesTheOldFileWholeAndPrivate) {
  TempDir dir;
  const std::string path = dir.Join("report.json");
  // Longer than the new text on purpose: writing over it in place without truncating would leave
  // its tail after "{}\n".
  testsupport::WriteFile(path, "an older and much longer report than the new one\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // With no umask to clear bits, the 0600 expected below can come only from the mode the report's
  // file is given. The old mask is put back before the first assertion on the result, since a
  // failing ASSERT leaves the test at once and later tests would inherit the zero mask.
  const mode_t saved = ::umask(0);
  operating::Status written = WriteReportFile(path, "{}\n");
  ::umask(saved);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(ReadFile(path), "{}\n");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // One entry means that no temporary file stays beside the report.
  EXPECT_EQ(entriesOf(dir.Path()), std::vector<std::string>{"report.json"});
}

TEST(RunReportFileTest, ASymbolicLinkIsReplacedNotFollowed) {
  TempDir dir;
  const std::string target = dir.Join("target");
  testsupport::WriteFile(target, "keep me\n");
  const std::string path = dir.Join("report.json");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // A link to nowhere, too: it is no reason to refuse.
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), dir.Join("dangling").c_str()), 0);
  // Both checks come before the writes, because a write turns each link into a regular file and
  // there would be no link left to check.
  ASSERT_TRUE(CheckReportFile(path).ok());
  ASSERT_TRUE(CheckReportFile(dir.Join("dangling")).ok());

  ASSERT_TRUE(WriteReportFile(path, "{\"new\": 1}\n").ok());
  ASSERT_TRUE(WriteReportFile(dir.Join("dangling"), "{}\n").ok());
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_EQ(ReadFile(path), "{\"new\": 1}\n");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Following the dangling link while creating the file would have made "nowhere".
  EXPECT_NE(::access(dir.Join("nowhere").c_str(), F_OK), 0);
}

TEST(RunReportFileTest, ARelativePathIsWrittenInTheWorkingDirectory) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const bool checked = CheckReportFile("r.json").ok();
  const bool written = WriteReportFile("r.json", "{}\n").ok();
  // The results are kept in variables and judged only after the way back, so that a failure cannot
  // leave the process, and the tests after this one, inside a temporary folder.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFile(dir.Join("r.json")), "{}\n");
}

TEST(RunReportFileTest, WhatIsNotARegularFileIsWrittenIntoNeverReplaced) {
  TempDir dir;
  // A null device of our own, never the machine's.
  const std::string null = dir.Join("null");
  // Making a device node takes a privilege that even root may lack in a container, hence a skip
  // and not a failure.
  if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
  const std::string linked = dir.Join("linked");
  ASSERT_EQ(::symlink(null.c_str(), linked.c_str()), 0);
  for (const std::string& path : {null, linked}) {
    SCOPED_TRACE(path);
    // Unlike a link to a regular file, a link to a device is followed: both names must give a
    // direct file, and the lstat calls below show that device and link are still in place.
    auto file = RunReportFile::Open(path);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    EXPECT_TRUE(file->Direct());
    ASSERT_TRUE(WriteReportFile(path, "{}\n").ok());
  }
  struct stat info {};
  ASSERT_EQ(::lstat(null.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  ASSERT_EQ(::lstat(linked.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(entriesOf(dir.Path()).size(), 2u);
}

TEST(RunReportFileTest, ASocketIsRefusedButOurOwnDescriptorOfOneIsWrittenInto) {
  TempDir dir;
  const std::string path = dir.Join("socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  // The copy adds no terminating zero; the zeroed address supplies it, which is why the path must
  // be strictly shorter than the array.
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  operating::Status checked = CheckReportFile(path);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().Message(), "cannot write TUVO_REPORT file " + path + ": it is a socket");
  ::close(listener);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // As if the caller had handed it over.
  operating::NoteDescriptorsOpenAtStart();
  // Linux cannot open a socket anew through its /dev/fd name, so this succeeds only if the
  // descriptor itself is used.
  ASSERT_TRUE(WriteReportFile("/dev/fd/" + std::to_string(pair[0]), "{}\n").ok());
  char got[8] = {};
  EXPECT_EQ(::read(pair[1], got, sizeof got), 3);
  EXPECT_EQ(std::string(got), "{}\n");
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(RunReportFileTest, AFifoWithAWaitingReaderGetsTheReport) {
  TempDir dir;
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer that the same thread has yet to become.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteReportFile(fifo, "{\"a\": 1}\n").ok());
  char got[64] = {};
  const ssize_t n = ::read(reader, got, sizeof got);
  ::close(reader);
  // A failed read gives -1, which must not be turned into a huge length.
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "{\"a\": 1}\n");
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(RunReportFileTest, OurOwnDescriptorIsWrittenAtItsPlaceUnderEachOfItsNames) {
  TempDir dir;
  // A regular file behind the descriptor: the report follows what was
  // written there, as a shell's >&N would, and the file is not replaced.
  const std::string behind = dir.Join("out");
  const int fd = ::open(behind.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Moves the descriptor's offset to 7. A fresh open of the same file would start at 0 and
  // overwrite this line.
  ASSERT_EQ(::write(fd, "before\n", 7), 7);
  // As if the caller had handed it over (3>out).
  operating::NoteDescriptorsOpenAtStart();
  std::string expected = "before\n";
  for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd),
                                  "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(name);
    auto file = RunReportFile::Open(name);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    EXPECT_TRUE(file->Direct());
    // Each round adds its own name after the text so far: for descriptor 5, "before", then
    // "/dev/fd/5", then "/proc/self/fd/5". The next round also needs the caller's descriptor still
    // open, so finishing a report must not close it.
    ASSERT_TRUE(WriteReportFile(name, name + "\n").ok());
    expected += name + "\n";
  }
  ::close(fd);
  EXPECT_EQ(ReadFile(behind), expected);
  EXPECT_EQ(entriesOf(dir.Path()), std::vector<std::string>{"out"});
}

// Runs check as a user with no passwd entry, in a child; its exit status
// says whether the check held.
int asUser(uid_t uid, const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, the group may not be changed.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 0 means the check held, 1 that it did not, 3 that the ids could not be changed, and 4 that a
  // signal ended the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(RunReportFileTest, AnotherUsersFileInAStickyDirectoryIsRefusedAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
  TempDir dir;
  const std::string sticky = dir.Join("shared");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  // A separate chmod, since the umask would cut bits from the mode given to mkdir.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  // The other users must be able to pass through the outer folder to reach the shared one.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string theirs = sticky + "/r.json";
  testsupport::WriteFile(theirs, "their report\n");
  // In a sticky folder only the owner of the file, the owner of the folder or root may rename over
  // a file. The folder is root's here, so 64002 may not replace what 64001 owns.
  ASSERT_EQ(::chown(theirs.c_str(), 64001, 64001), 0);
  const std::string mine = sticky + "/mine.json";
  testsupport::WriteFile(mine, "my old report\n");
  ASSERT_EQ(::chown(mine.c_str(), 64002, 64002), 0);

  EXPECT_EQ(asUser(64002,
                   [&] {
                     // Judged by a returned bool, because a failed EXPECT inside the forked child
                     // would never reach the parent's test results.
                     operating::Status checked = CheckReportFile(theirs);
                     return !checked.ok() &&
                            checked.error().Message() == "cannot write TUVO_REPORT file " + theirs +
                                                             ": it is another user's, in a sticky directory";
                   }),
            0);
  // One's own file there, and a new one, are replaced as anywhere.
  EXPECT_EQ(asUser(64002, [&] { return WriteReportFile(mine, "{}\n").ok(); }), 0);
  EXPECT_EQ(asUser(64002, [&] { return WriteReportFile(sticky + "/new.json", "{}\n").ok(); }), 0);
  // Root may, as the rename will.
  EXPECT_TRUE(WriteReportFile(theirs, "{}\n").ok());
  EXPECT_EQ(ReadFile(mine), "{}\n");
}

}  // namespace
}  // namespace cmd
