/*
 * Tests opening real files for writing and reading through the System table, comparing the results
 * with what fcntl and stat report. The fixture gives its tests a temporary directory to work in.
 * The streams come back as interfaces, so a descriptor check first downcasts to FileWriter or
 * FileReader and then asks the kernel about the number. The last tests cover a stream on a
 * pseudo-terminal and the standard descriptors, which must outlive the objects that wrap them.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "operating/streams.h"
#include "operating/system.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;

using operating::System;

// A stream that is not a FileWriter gives -1, so the caller's check for fd >= 0 fails before fcntl
// is asked about a meaningless number.
int fdOf(const std::shared_ptr<operating::WriteCloser>& stream) {
  auto* file = dynamic_cast<operating::FileWriter*>(stream.get());
  return file ? file->Fd() : -1;
}

class OpenFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

TEST_F(OpenFileTest, WriteOpenAddsCloseOnExecCreatesUnderTheUmaskAndAppends) {
  std::string path = dir.Join("out.log");
  constexpr int appendFlags = O_WRONLY | O_CREAT | O_APPEND;
  // The sum holds on Linux, with 0x1 for O_WRONLY, 0x40 for O_CREAT and 0x400 for O_APPEND; a
  // platform that numbers them differently stops here.
  ASSERT_EQ(appendFlags, 0x441);
  // The umask belongs to the whole process, so it is put back right after the open, before an
  // assertion can leave the test. With 022, the requested 0666 becomes 0666 & ~022 = 0644.
  mode_t saved = ::umask(022);
  auto first = System->OpenFileWrite(path, appendFlags, 0666);
  ::umask(saved);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  int fd = fdOf(first.value());
  ASSERT_GE(fd, 0);
  // Close-on-exec was not among the flags passed, so the open itself has to add it; without it, a
  // program started later would inherit the descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  ASSERT_EQ(first.value()->Write("one\n").value(), 4u);
  // The file exists by now, so mode 0600 has no effect. The two descriptors keep separate offsets:
  // without O_APPEND, "two" would be written at offset 0, over "one".
  auto second = operating::OpenFileWrite(path, appendFlags, 0600);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.value()->Write("two\n").ok());
  ASSERT_TRUE(first.value()->Write("three\n").ok());
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");
  // An existing file keeps its permissions.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EXPECT_TRUE(first.value()->Close().ok());
  // After the first Close the descriptor number may be given to another file, so a second Close
  // and a late Write must both come back as errors.
  EXPECT_FALSE(first.value()->Close().ok());
  EXPECT_FALSE(first.value()->Write("late").ok());
}

TEST_F(OpenFileTest, OpenFailuresAreOpenPathErrors) {
  struct Case {
    std::string path;
    int flags;
    std::string error;
  };
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
  // O_CREAT makes a file but not its parent folder, a directory cannot be opened for writing, and
  // without O_CREAT a missing file stays missing.
  for (const Case& c : std::vector<Case>{
           {dir.Join("missing/x.log"), O_WRONLY | O_CREAT,
            "open " + dir.Join("missing/x.log") + ": no such file or directory"},
           {dir.Join("sub"), O_WRONLY | O_CREAT | O_APPEND, "open " + dir.Join("sub") + ": is a directory"},
           {dir.Join("absent"), O_WRONLY, "open " + dir.Join("absent") + ": no such file or directory"},
       }) {
    auto opened = System->OpenFileWrite(c.path, c.flags, 0644);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(), c.error);
  }
  auto read = System->OpenFileRead(dir.Join("absent"), O_RDONLY, 0);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(System->IsNotFound(read.error()));
}

TEST_F(OpenFileTest, ReadOpenReadsFromThePositionAndAtAnOffset) {
  std::ofstream(dir.Join("in.txt")) << "0123456789";
  auto opened = System->OpenFileRead(dir.Join("in.txt"), O_RDONLY, 0);
  ASSERT_TRUE(opened.ok());
  auto& file = *opened.value();
  auto* reader = dynamic_cast<operating::FileReader*>(&file);
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(::fcntl(reader->Fd(), F_GETFD) & FD_CLOEXEC, 0);
  char buffer[4] = {};
  ASSERT_EQ(file.Read(buffer, 4).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // ReadAt takes the count and then the offset, and must leave the stream position alone: after
  // "0123" is read, three bytes at offset 7 are "789", and the next Read still goes on at 4.
  ASSERT_EQ(file.ReadAt(buffer, 3, 7).value(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  ASSERT_EQ(file.Read(buffer, 4).value(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_TRUE(file.Close().ok());
}

// What the open stream reaches, whatever its path names by now.
TEST_F(OpenFileTest, AnOpenFileTellsItsInformationAndDropsNonBlocking) {
  const std::string path = dir.Join("out.log");
  auto opened = System->OpenFileWrite(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0644);
  ASSERT_TRUE(opened.ok());
  auto& stream = *opened.value();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // After the rename the old path names nothing, so Stat can match the earlier inode only by
  // asking the open descriptor.
  ASSERT_EQ(::rename(path.c_str(), dir.Join("moved.log").c_str()), 0);
  auto info = stream.Stat();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->Inode, before.st_ino);
  EXPECT_EQ(info->Uid, ::geteuid());
  EXPECT_FALSE(stream.IsTerminal());
  EXPECT_TRUE(stream.ClearNonBlocking().ok());
  auto* writer = dynamic_cast<operating::FileWriter*>(&stream);
  ASSERT_NE(writer, nullptr);
  // O_NONBLOCK is a status flag, read with F_GETFL, while close-on-exec is a descriptor flag, read
  // with F_GETFD.
  EXPECT_EQ(::fcntl(writer->Fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(stream.Close().ok());
  EXPECT_FALSE(stream.Stat().ok());
}

TEST(TerminalTest, AStreamOnATerminalSaysSo) {
  // O_NOCTTY keeps the test program from taking the new terminal as its controlling one. The other
  // side can be opened by its name only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  auto opened = System->OpenFileWrite(::ptsname(master), O_WRONLY | O_NOCTTY, 0);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(opened.value()->IsTerminal());
  auto* writer = dynamic_cast<operating::FileWriter*>(opened.value().get());
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(operating::IsTerminal(writer->Fd()));
  EXPECT_FALSE(operating::IsTerminal(-1));
  ::close(master);
}

// Each inner block destroys its object at the closing brace. F_GETFD then gives -1 only for a
// descriptor that is no longer open.
TEST(StandardStreamTest, DroppingAStandardStreamLeavesItsDescriptorOpen) {
  { auto out = operating::NewStandardError(); }
  { auto table = operating::InitializeSystemFunctions(); }
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_NE(::fcntl(STDERR_FILENO, F_GETFD), -1);
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
}

}  // namespace
