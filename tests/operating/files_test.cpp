/*
 * Runs the file, user and errno operations of operating::System against the real system and
 * compares results and exact error texts. The fixture gives each test its own directory with a
 * file, a directory, a link to that directory and a link whose target does not exist. Raw system
 * calls set up and inspect state apart from the operations being tested. Path failures are
 * expected to read as operation, path and lower-case description, with the errno kept beside the
 * text for IsNotFound.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "operating/real_operations.h"
#include "operating/system.h"
#include "support/temp_dir.h"

namespace {

using operating::System;

void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// Uses lstat, so a link would report its own mode and not its target's. A failed call fails the
// test but does not stop it; the zeroed structure then yields a mode that is no directory.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

class FilesTest : public ::testing::Test {
 protected:
  // Later tests depend on these exact entries: the 7 bytes of "content", the 0700 mode of "dir",
  // and "missing" never being created. The glob of "d*" expects just "dangling" and "dir", so
  // another entry starting with d would break it.
  void SetUp() override {
    writeFile(dir.Join("file"), "content");
    ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.Join("dir").c_str(), dir.Join("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Join("missing").c_str(), dir.Join("dangling").c_str()), 0);
  }
  testsupport::TempDir dir;
};

TEST(PathErrorTest, ReadsAsOperationPathAndLowerCaseDescription) {
  struct Case {
    const char* op;
    int errnum;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"mkdir", EACCES, "mkdir /x/hxAdminLogs: permission denied"},
           {"stat", ENOTDIR, "stat /x/hxAdminLogs: not a directory"},
           {"open", EROFS, "open /x/hxAdminLogs: read-only file system"},
           {"stat", ENOENT, "stat /x/hxAdminLogs: no such file or directory"},
       }) {
    operating::Error error = operating::PathError(c.op, "/x/hxAdminLogs", c.errnum);
    EXPECT_EQ(error.Message(), c.expected);
    // The number has to survive next to the text, because IsNotFound goes by the number and not by
    // the words.
    EXPECT_EQ(error.Errnum(), c.errnum);
  }
}

// The one description of an errno, for path errors and the executor's
// start and wait failures alike: English whatever the locale, lower case.
TEST(DescribeErrnoTest, LowerCaseSystemDescription) {
  struct Case {
    int errnum;
    const char* expected;
  };
  // The I/O row shows that the whole description is lowered, not just its first letter. 4242 is no
  // errno the system describes, so the number itself is the text.
  for (const Case& c : std::vector<Case>{
           {EMFILE, "too many open files"},
           {ENFILE, "too many open files in system"},
           {EAGAIN, "resource temporarily unavailable"},
           {E2BIG, "argument list too long"},
           {ENOEXEC, "exec format error"},
           {ECHILD, "no child processes"},
           {EREMOTEIO, "remote i/o error"},
           {4242, "errno 4242"},
       }) {
    EXPECT_EQ(operating::DescribeErrno(c.errnum), c.expected) << c.errnum;
  }
}

TEST_F(FilesTest, StatFollowsLinksAndNamesTheFailure) {
  struct Case {
    std::string path;
    bool ok;
    bool isDir;
    std::string error;
  };
  // A dangling link fails under the path that was asked for, not under its target's. A path below
  // a regular file is "not a directory", which differs from a missing one.
  for (const Case& c : std::vector<Case>{
           {dir.Join("dir"), true, true, ""},
           {dir.Join("link-to-dir"), true, true, ""},
           {dir.Join("file"), true, false, ""},
           {dir.Join("dangling"), false, false, "stat " + dir.Join("dangling") + ": no such file or directory"},
           {dir.Join("missing/sub"), false, false, "stat " + dir.Join("missing/sub") + ": no such file or directory"},
           {dir.Join("file/sub"), false, false, "stat " + dir.Join("file/sub") + ": not a directory"},
       }) {
    SCOPED_TRACE(c.path);
    auto info = System->Stat(c.path);
    // Stops the test on a mismatch, since the branches below read either the value or the error,
    // and only one of them is there.
    ASSERT_EQ(info.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(info->IsDir(), c.isDir);
    } else {
      EXPECT_EQ(info.error().Message(), c.error);
    }
  }
  auto file = System->Stat(dir.Join("file"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->Name, "file");
  EXPECT_EQ(file->Size, 7);
}

TEST_F(FilesTest, LstatTellsTheLinkItselfWithOwnerAndIdentity) {
  // Succeeds on the same link for which Stat reports a missing file, because the target is not
  // looked at.
  auto link = System->Lstat(dir.Join("dangling"));
  ASSERT_TRUE(link.ok()) << link.error().Message();
  EXPECT_TRUE(link->IsSymlink());
  EXPECT_EQ(link->Uid, ::geteuid());
  auto followed = System->Stat(dir.Join("link-to-dir"));
  auto itself = System->Lstat(dir.Join("link-to-dir"));
  auto target = System->Lstat(dir.Join("dir"));
  ASSERT_TRUE(followed.ok() && itself.ok() && target.ok());
  EXPECT_TRUE(itself->IsSymlink());
  // The link is a file of its own, so its identity differs from the directory's; only the followed
  // result matches it.
  EXPECT_FALSE(itself->SameFileAs(*target));
  EXPECT_TRUE(followed->SameFileAs(*target));
  EXPECT_TRUE(System->Lstat(dir.Join("file"))->IsRegular());
  EXPECT_EQ(System->Lstat(dir.Join("missing")).error().Message(),
            "lstat " + dir.Join("missing") + ": no such file or directory");
}

TEST(UserDatabaseTest, LookupUserFindsAnyUserIdsEntryOrNamesTheId) {
  auto root = System->LookupUser(0);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ(root->Username, "root");
  EXPECT_EQ(root->Uid, "0");
  // Relies on the machine having no user with this id.
  EXPECT_EQ(System->LookupUser(4242424).error().Message(), "user: unknown userid 4242424");
}

TEST_F(FilesTest, IsNotFoundExactlyForNoSuchFileOrDirectory) {
  EXPECT_TRUE(System->IsNotFound(System->Stat(dir.Join("missing")).error()));
  EXPECT_TRUE(System->IsNotFound(System->Stat(dir.Join("dangling")).error()));
  EXPECT_FALSE(System->IsNotFound(System->Stat(dir.Join("file/sub")).error()));
  EXPECT_FALSE(System->IsNotFound(operating::PathError("open", "/x", EACCES)));
  // The same words without an errno do not count: the decision never rests on the message.
  EXPECT_FALSE(System->IsNotFound(operating::Error("no such file or directory")));
  // A wrapped path error still carries its number.
  auto wrapped = operating::Error::Wrap(operating::PathError("stat", "/x", ENOENT), "while looking");
  EXPECT_TRUE(System->IsNotFound(wrapped));
}

TEST_F(FilesTest, MakeDirectoriesCreatesMissingParentsUnderTheUmask) {
  // The umask belongs to the whole process, so it is put back before the checks. The call in
  // between uses EXPECT and not ASSERT, so that a failure still reaches the restoring line.
  mode_t saved = ::umask(027);
  std::string deep = dir.Join("a/b/c");
  EXPECT_TRUE(System->MakeDirectories(deep, 0755).ok());
  ::umask(saved);
  for (const std::string& path : {dir.Join("a"), dir.Join("a/b"), deep}) {
    EXPECT_TRUE(S_ISDIR(modeOf(path))) << path;
    // 0755 with the bits of 027 cleared is 0750, and the parents created on the way get the same
    // mode as the last directory.
    EXPECT_EQ(modeOf(path) & 07777, 0750u) << path;
  }
}

TEST_F(FilesTest, MakeDirectoriesOutcomes) {
  struct Case {
    std::string path;
    std::string error;  // empty: success
  };
  // Existing directories count as success, also through a link or with a trailing slash, and
  // doubled slashes are accepted.
  for (const Case& c : std::vector<Case>{
           {dir.Join("dir"), ""},
           {dir.Join("link-to-dir"), ""},
           {dir.Join("dir/"), ""},
           {dir.Join("new//twice/"), ""},
           {dir.Join("file"), "mkdir " + dir.Join("file") + ": not a directory"},
           // The failing component is named, not the path asked for.
           {dir.Join("file/sub/deeper"), "mkdir " + dir.Join("file") + ": not a directory"},
       }) {
    SCOPED_TRACE(c.path);
    operating::Status status = System->MakeDirectories(c.path, 0755);
    EXPECT_EQ(status.ok() ? "" : status.error().Message(), c.error);
  }
  // An existing directory is left as it was.
  EXPECT_EQ(modeOf(dir.Join("dir")) & 07777, 0700u);
}

TEST_F(FilesTest, MakeDirectoriesSucceedsWhenOthersCreateTheSameTreeMeanwhile) {
  std::string deep = dir.Join("race/x/y/z");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::string> failures(8);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    threads.emplace_back([&, i] {
      // Between finding a component missing and creating it, another thread may have made it;
      // losing that race must still be a success.
      operating::Status status = operating::real::MakeDirectories(deep, 0755);
      if (!status.ok()) failures[i] = status.error().Message();
    });
  }
  // The failures may be read only after every thread has finished.
  for (auto& t : threads) t.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_TRUE(S_ISDIR(modeOf(deep)));
}

TEST_F(FilesTest, NotCalledEntriesKeepTheirOrdinaryMeaning) {
  EXPECT_TRUE(System->Chmod(dir.Join("file"), 0600).ok());
  EXPECT_EQ(modeOf(dir.Join("file")) & 07777, 0600u);

  auto content = System->ReadFile(dir.Join("file"));
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content.value(), "content");
  EXPECT_EQ(System->ReadFile(dir.Join("missing")).error().Message(),
            "open " + dir.Join("missing") + ": no such file or directory");

  auto matches = System->Glob(dir.Join("d*"));
  ASSERT_TRUE(matches.ok());
  // The matches come sorted, "dangling" before "dir", and a link is listed even though its target
  // is missing.
  EXPECT_EQ(matches.value(), (std::vector<std::string>{dir.Join("dangling"), dir.Join("dir")}));
  // A pattern that matches nothing is a success with an empty list, not an error.
  EXPECT_TRUE(System->Glob(dir.Join("nothing*")).value().empty());

  auto temp = System->CreateTempFile(dir.Path(), "log-*.txt");
  ASSERT_TRUE(temp.ok()) << temp.error().Message();
  // The result pairs the path with the open file. The star in the pattern is where the name is
  // made unique, so the prefix and the 4 characters of ".txt" stay as given.
  const std::string& name = temp->first;
  EXPECT_EQ(name.rfind(dir.Join("log-"), 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  ASSERT_TRUE(temp->second->Write("x").ok());
  EXPECT_TRUE(temp->second->Close().ok());
  EXPECT_EQ(System->ReadFile(name).value(), "x");

  EXPECT_TRUE(System->Remove(name).ok());
  // Remove also takes a directory, here an empty one.
  EXPECT_TRUE(System->Remove(dir.Join("dir")).ok());
  EXPECT_TRUE(System->IsNotFound(System->Remove(dir.Join("missing")).error()));

  ASSERT_TRUE(System->MakeDirectories(dir.Join("tree/a/b"), 0755).ok());
  writeFile(dir.Join("tree/a/b/f"), "");
  EXPECT_TRUE(System->RemoveTree(dir.Join("tree")).ok());
  EXPECT_TRUE(System->IsNotFound(System->Stat(dir.Join("tree")).error()));
  // Removing a tree that is already gone succeeds, whereas Remove reports a missing path as not
  // found.
  EXPECT_TRUE(System->RemoveTree(dir.Join("tree")).ok());
}

}  // namespace
