// Lines that do not arrive, said once on standard error: standard output
// that fails (a full disk), but not one whose reader is gone; and a log file
// deleted during the run, which takes every later line and keeps none.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "hxlog/logger.h"
#include "operating/streams.h"
#include "support/files.h"
#include "support/logger_fixture.h"
#include "support/temp_dir.h"

namespace {

using testsupport::LoggerTest;
using testsupport::MemoryStream;

// A standard output that refuses every write with errnum.
struct RefusingOutput : MemoryStream {
  explicit RefusingOutput(int errnum) : errnum(errnum) {}
  operating::Result<std::size_t> Write(std::string_view) override {
    return operating::PathError("write", "/dev/stdout", errnum);
  }
  int errnum;
};

TEST_F(LoggerTest, StandardOutputThatFailsIsSaidOnceAndAReaderGoneNever) {
  struct Case {
    int errnum;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{{ENOSPC, "Cannot write standard output: no space left on device\n"},
                                         {EIO, "Cannot write standard output: input/output error\n"},
                                         {EPIPE, ""}}) {
    SCOPED_TRACE(c.errnum);
    MakeLogger();
    hxlog::logger->logStdout = std::make_unique<hxlog::LineWriter>(std::make_shared<RefusingOutput>(c.errnum));
    SetEmptyPrefix();
    hxlog::Info("progress");
    hxlog::Info("summary");
    hxlog::Error("sdw1 ==> failed");
    // What the front end says at the exit is the same failure: not again.
    hxlog::SayStandardOutputFailure(c.errnum);
    EXPECT_EQ(err->Text(), c.said + "sdw1 ==> failed\n");
    EXPECT_EQ(file->Text(), "progress\n" + c.said + "summary\nsdw1 ==> failed\n");
  }
  // A failure that only the front end saw (the usage text) is said there.
  MakeLogger();
  SetEmptyPrefix();
  hxlog::SayStandardOutputFailure(0);
  hxlog::SayStandardOutputFailure(ENOSPC);
  hxlog::SayStandardOutputFailure(ENOSPC);
  EXPECT_EQ(err->Text(), "Cannot write standard output: no space left on device\n");
}

// The real file, deleted after the first line: the second line is the first
// one lost, and is said as a full disk's is, also in the run report.
TEST_F(LoggerTest, ALogFileDeletedDuringTheRunIsSaidOnce) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("tuvo_cli_20261216.log");
  auto opened = operating::OpenFileWrite(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  out = std::make_shared<MemoryStream>();
  err = std::make_shared<MemoryStream>();
  hxlog::logger = hxlog::NewLogger(out, err, std::move(opened).value(), path, hxlog::VerbosityInfo, "tuvo_cli");
  SetEmptyPrefix();
  hxlog::Info("kept");
  EXPECT_EQ(testsupport::ReadFile(path), "kept\n");
  EXPECT_EQ(hxlog::LogWriteFailure(), "");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  hxlog::Info("lost");
  hxlog::Error("lost too");
  const std::string said = "Cannot write log file " + path + ": it was deleted";
  EXPECT_EQ(hxlog::LogWriteFailure(), said);
  EXPECT_EQ(err->Text(), said + "\nlost too\n");
  EXPECT_EQ(out->Text(), "kept\nlost\n");
}

}  // namespace
