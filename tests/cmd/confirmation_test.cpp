#include "cmd/confirmation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalogue_record.h"
#include "support/memory_stream.h"
#include "support/stdout_capture.h"

namespace cmd {
namespace {

using testsupport::MemoryInput;
using testsupport::StdoutCapture;

TEST(PromptUserTest, OnlyTheSingleLetterYIsYes) {
  struct Case {
    std::string input;
    bool yes;
  };
  const std::vector<Case> cases = {
      {"y\n", true},    {"Y\n", true},    {"y", true},     {"y\r\n", true}, {"Y\r\r\n", true},
      {"yes\n", false}, {"n\n", false},   {"\n", false},   {"", false},     {" y\n", false},
      {"y \n", false},  {"\ny\n", false}, {"yy\n", false}, {"\r\n", false}, {"Y\tx\n", false},
  };
  for (const Case& c : cases) {
    MemoryInput input(c.input);
    StdoutCapture capture;
    EXPECT_EQ(promptUser(input, "?"), c.yes) << "input: " << c.input;
  }
}

TEST(PromptUserTest, ReadsOneLineOnly) {
  MemoryInput input("y\nn\n");
  StdoutCapture capture;
  EXPECT_TRUE(promptUser(input, "?"));
  EXPECT_FALSE(promptUser(input, "?"));
  EXPECT_EQ(capture.Text(), "??");
}

TEST(PromptUserTest, QuestionIsWrittenExactlyAsGiven) {
  for (const std::string question : {"Do you really want to reload profile(s) and terminate all related queries? Yy|Nn "
                                     "(default=N):",
                                     "100% sure? %s %d ", "two\nlines", ""}) {
    MemoryInput input("n\n");
    StdoutCapture capture;
    promptUser(input, question);
    EXPECT_EQ(capture.Text(), question);
  }
}

TEST(WarnTest, AsksOnlyWhenSwitchedOnAndNamesTheRecordWhenDeclined) {
  command record = testsupport::Record("restart", {"TUVO_HOME"});
  record.messages[MSG_WARNING] = "Sure? ";

  MemoryInput unread("n\n");
  {
    StdoutCapture capture;
    EXPECT_TRUE(record.Warn(unread).ok());
    EXPECT_EQ(capture.Text(), "");
  }
  EXPECT_EQ(unread.Position(), 0U);

  record.warn = true;
  MemoryInput yes("Y\n");
  MemoryInput no("no\n");
  StdoutCapture capture;
  EXPECT_TRUE(record.Warn(yes).ok());
  operating::Status declined = record.Warn(no);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error().Message(), "tuvo restart cancelled");
  EXPECT_EQ(capture.Text(), "Sure? Sure? ");
}

}  // namespace
}  // namespace cmd
