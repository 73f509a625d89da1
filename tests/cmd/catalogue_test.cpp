/*
 * Checks the message texts of the command records in two ways: by filling their placeholders as a
 * report would, and by comparing exact strings. One test loops over the records in kRecords to
 * check the shape they share, and the others pin single texts, among them the deprecation banners
 * and the standby's wording. The fixture initializes the messages first, so each lookup comes
 * after that call.
 */
#include "cmd/catalogue.h"

#include <string>
#include <vector>

#include <fmt/printf.h>
#include <gtest/gtest.h>

namespace cmd {
namespace {

// Every record of the catalogue.
const std::vector<const command*> kRecords = {
    &InitCommand,     &StartCommand, &StopCommand,    &SyncCommand,    &ReloadCommand,  &StatusCommand,
    &RegisterCommand, &ResetCommand, &RestartCommand, &PrepareCommand, &MigrateCommand,
};

class Catalogue : public ::testing::Test {
 protected:
  // Runs ahead of each test, so the call can repeat within one process and must leave the same
  // texts each time.
  void SetUp() override { InitializeCatalogueMessages(); }
};

// Every text takes exactly the values the reports fill in; a wrong or
// missing placeholder would throw or leave a '%' behind.
TEST_F(Catalogue, EveryTextTakesTheReportsPlaceholders) {
  for (const command* each : kRecords) {
    SCOPED_TRACE(each->name);
    const command& record = *each;
    // Fatal, because the texts are formatted and their last character is read next, and back() on
    // an empty string is undefined.
    ASSERT_TRUE(record.HasMessage(MSG_STATUS) && record.HasMessage(MSG_STANDBY) && record.HasMessage(MSG_SUCCESS) &&
                record.HasMessage(MSG_ERROR));
    // The arguments are the standby phrase, the host count and the plural ending, in that order.
    const std::string status = fmt::sprintf(record.Message(MSG_STATUS), record.Message(MSG_STANDBY), 3, "s");
    const std::string success = fmt::sprintf(record.Message(MSG_SUCCESS), 5, 5, "s");
    // 2 and 5 differ, so a text that took the two numbers in the wrong order would be caught
    // below.
    const std::string failure = fmt::sprintf(record.Message(MSG_ERROR), 2, 5, "s");
    for (const std::string& text : {status, success, failure}) {
      EXPECT_EQ(text.find('%'), std::string::npos) << text;
      EXPECT_EQ(text.back(), '\n');
    }
    EXPECT_NE(status.find("3 segment hosts...\n"), std::string::npos) << status;
    EXPECT_NE(success.find(" 5 out of 5 hosts"), std::string::npos) << success;
    EXPECT_NE(failure.find(" 2 out of 5 hosts"), std::string::npos) << failure;
  }
}

TEST_F(Catalogue, TextsAreTheSystemsOwn) {
  EXPECT_EQ(StartCommand.Message(MSG_STATUS), "Starting TUVO on coordinator host%s and %d segment host%s...\n");
  EXPECT_EQ(StartCommand.Message(MSG_STANDBY), ", standby coordinator host,");
  EXPECT_EQ(StatusCommand.Message(MSG_ERROR), "TUVO is not running on %d out of %d host%s\n");
  EXPECT_EQ(ReloadCommand.Message(MSG_ERROR),
            "TUVO failed to reload profile on %d out of %d host%s. Check the TUVO logs located in the "
            "'$TUVO_BASE/logs' directory\n");
  // Ends at the colon with no newline, unlike the report texts.
  EXPECT_EQ(ReloadCommand.Message(MSG_WARNING),
            "Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):");
  // A command without a question gives an empty string here, not an error.
  EXPECT_EQ(StartCommand.Message(MSG_WARNING), "");
}

// The two deprecated commands print their banner and an empty line ahead of
// the progress line, in one piece.
TEST_F(Catalogue, DeprecationBannersCloseWithOneEmptyLineBeforeTheSentence) {
  // The first newline after the closing stars ends their line and the second makes the empty one.
  const std::string stars(77, '*');
  EXPECT_EQ(InitCommand.Message(MSG_STATUS),
            stars +
                "\n"
                "* DEPRECATION NOTICE:\n"
                "* The \"tuvo cluster init\" command is deprecated and will be removed\n"
                "* in a future release of TUVO.\n"
                "*\n"
                "* Use the \"tuvo cluster register\" command instead.\n"
                "*\n" +
                stars +
                "\n"
                "\n"
                "Initializing TUVO on coordinator host%s and %d segment host%s...\n");
  // Unlike the init banner, this one names no replacement command, so the stars follow the notice
  // directly.
  EXPECT_EQ(ResetCommand.Message(MSG_STATUS),
            stars +
                "\n"
                "* DEPRECATION NOTICE:\n"
                "* The \"tuvo cluster reset\" command is deprecated and will be removed\n"
                "* in a future release of TUVO.\n" +
                stars +
                "\n"
                "\n"
                "Resetting TUVO on coordinator host%s and %d segment host%s...\n");
}

TEST_F(Catalogue, SyncProgressLineNamesTheStandbyOnlyWhenItHasAHost) {
  // The standby phrase brings its own joining words, so an empty one still leaves a whole
  // sentence: "to 3 segment hosts".
  const std::string& status = SyncCommand.Message(MSG_STATUS);
  EXPECT_EQ(fmt::sprintf(status, "", 3, "s"),
            "Syncing TUVO configuration files from coordinator host to 3 segment hosts...\n");
  EXPECT_EQ(fmt::sprintf(status, SyncCommand.Message(MSG_STANDBY), 3, "s"),
            "Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment "
            "hosts...\n");
  // Here the phrase carries the commas instead, and a count of 1 goes with an empty plural ending.
  EXPECT_EQ(fmt::sprintf(StartCommand.Message(MSG_STATUS), StartCommand.Message(MSG_STANDBY), 1, ""),
            "Starting TUVO on coordinator host, standby coordinator host, and 1 segment host...\n");
}

}  // namespace
}  // namespace cmd
