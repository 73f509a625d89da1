// The report's file: refused up front when it cannot be written, and
// replaced whole, private and in place of a symbolic link, when it is.
#include "cmd/report_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Runs the check and the write of a report file on real files in a temporary directory, then looks
// at what is left on disk: contents, type, mode and the names in the directory. This helper gives
// those names without "." and "..", so a stray helper file would show up. The names come in the
// order the system returns them, so a caller expecting more than one compares the number. A
// directory that cannot be opened gives an empty list, just like an empty one.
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

TEST(ReportFileTest, AFileThatCannotBeWrittenIsRefusedWithItsReason) {
  TempDir dir;
  testsupport::WriteFile(dir.Join("plain"), "x");
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
  // Each path fails for its own reason: a missing parent, a directory as the target with and
  // without a trailing slash, and a plain file where a directory is needed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.Join("missing/r.json"), "no such directory"},
      {dir.Join("sub"), "it is a directory"},
      {dir.Join("sub/"), "it is a directory"},
      {dir.Join("plain/r.json"), "a part of the path is not a directory"},
  };
  for (const auto& [path, reason] : cases) {
    operating::Status checked = CheckReportFile(path);
    ASSERT_FALSE(checked.ok()) << path;
    EXPECT_EQ(checked.error().Message(), "cannot write TUVO_REPORT file " + path + ": " + reason);
  }
  // Checking leaves nothing behind, refused or not.
  EXPECT_TRUE(CheckReportFile(dir.Join("sub/r.json")).ok());
  EXPECT_TRUE(CheckReportFile(dir.Join("plain")).ok());
  EXPECT_EQ(entriesOf(dir.Join("sub")), std::vector<std::string>{});
  // The two entries are "plain" and "sub", both made by the test.
  EXPECT_EQ(entriesOf(dir.Path()).size(), 2u);
}

TEST(ReportFileTest, TheReportReplacesTheOldFileWholeAndPrivate) {
  TempDir dir;
  const std::string path = dir.Join("report.json");
  // Longer than the new text, so writing over it without truncation would leave a tail behind.
  testsupport::WriteFile(path, "an older and much longer report than the new one\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // With the mask at 0 nothing strips permission bits, so the 0600 checked below has to come from
  // the writer itself, and not from the old file's 0644 either.
  const mode_t saved = ::umask(0);
  operating::Status written = WriteReportFile(path, "{}\n");
  ::umask(saved);
  // Asserted after the mask is restored: a failing ASSERT leaves the test at once, and the mask
  // belongs to the whole process.
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(ReadFile(path), "{}\n");
  struct stat info {};
  // lstat looks at the path itself; stat would follow a link and report on its target.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(entriesOf(dir.Path()), std::vector<std::string>{"report.json"});
}

TEST(ReportFileTest, ASymbolicLinkIsReplacedNotFollowed) {
  TempDir dir;
  const std::string target = dir.Join("target");
  testsupport::WriteFile(target, "keep me\n");
  const std::string path = dir.Join("report.json");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // A link to nowhere, too: it is no reason to refuse.
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), dir.Join("dangling").c_str()), 0);
  ASSERT_TRUE(CheckReportFile(path).ok());
  ASSERT_TRUE(CheckReportFile(dir.Join("dangling")).ok());

  ASSERT_TRUE(WriteReportFile(path, "{\"new\": 1}\n").ok());
  ASSERT_TRUE(WriteReportFile(dir.Join("dangling"), "{}\n").ok());
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_EQ(ReadFile(path), "{\"new\": 1}\n");
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Writing through the dangling link would have created this file.
  EXPECT_NE(::access(dir.Join("nowhere").c_str(), F_OK), 0);
}

TEST(ReportFileTest, ARelativePathIsWrittenInTheWorkingDirectory) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // The results are kept and judged after the return to the previous directory. An ASSERT failing
  // here would leave the whole process, later tests included, inside a directory that is about to
  // go.
  const bool checked = CheckReportFile("r.json").ok();
  const bool written = WriteReportFile("r.json", "{}\n").ok();
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFile(dir.Join("r.json")), "{}\n");
}

}  // namespace
}  // namespace cmd
