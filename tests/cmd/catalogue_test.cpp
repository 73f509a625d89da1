#include "cmd/catalogue.h"

#include <sstream>
#include <string>
#include <vector>

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include "support/scopes.h"

namespace cmd {
namespace {

using testsupport::EveryHost;
using testsupport::SyncHosts;

struct RecordCase {
  command* record;
  std::string name;
  cluster::Scope scope;
  std::vector<envVar> envVars;
};

std::vector<RecordCase> allRecords() {
  return {
      {&InitCommand, "init", EveryHost, {"HXHOME", "TUVO_HOME", "JAVA_HOME"}},
      {&StartCommand, "start", EveryHost, {"TUVO_HOME", "TUVO_BASE"}},
      {&StopCommand, "stop", EveryHost, {"TUVO_HOME", "TUVO_BASE"}},
      {&SyncCommand, "sync", SyncHosts, {"TUVO_BASE"}},
      {&ReloadCommand, "reload", EveryHost, {"TUVO_BASE"}},
      {&StatusCommand, "status", EveryHost, {"TUVO_HOME", "TUVO_BASE"}},
      {&RegisterCommand, "register", EveryHost, {"HXHOME", "TUVO_HOME"}},
      {&ResetCommand, "reset", EveryHost, {"TUVO_HOME"}},
      {&RestartCommand, "restart", EveryHost, {"TUVO_HOME", "TUVO_BASE"}},
      {&PrepareCommand, "prepare", EveryHost, {"TUVO_HOME", "TUVO_BASE"}},
      {&MigrateCommand, "migrate", EveryHost, {"TUVO_HOME", "TUVO_CONF", "TUVO_BASE"}},
  };
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCatalogueMessages(); }
};

TEST_F(Catalogue, RecordsCarryTheirNameScopeVariablesAndNoConfirmation) {
  for (const RecordCase& c : allRecords()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record->name, c.name);
    EXPECT_EQ(c.record->whereToRun, c.scope);
    EXPECT_EQ(c.record->envVars, c.envVars);
    EXPECT_FALSE(c.record->warn);
    EXPECT_EQ(c.record->HasMessage(MSG_WARNING), c.record == &ReloadCommand);
  }
}

// Every text takes exactly the values the reports fill in; a wrong or
// missing placeholder would throw or leave a '%' behind.
TEST_F(Catalogue, EveryTextTakesTheReportsPlaceholders) {
  for (const RecordCase& c : allRecords()) {
    SCOPED_TRACE(c.name);
    const command& record = *c.record;
    ASSERT_TRUE(record.HasMessage(MSG_STATUS) && record.HasMessage(MSG_STANDBY) && record.HasMessage(MSG_SUCCESS) &&
                record.HasMessage(MSG_ERROR));
    const std::string status = fmt::sprintf(record.Message(MSG_STATUS), record.Message(MSG_STANDBY), 3, "s");
    const std::string success = fmt::sprintf(record.Message(MSG_SUCCESS), 5, 5, "s");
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
  EXPECT_EQ(ReloadCommand.Message(MSG_WARNING),
            "Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):");
  EXPECT_EQ(StartCommand.Message(MSG_WARNING), "");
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
}

TEST_F(Catalogue, DeprecationBannersCloseWithOneEmptyLineBeforeTheSentence) {
  struct BannerCase {
    const command* record;
    std::size_t bannerLines;
    std::string sentenceStart;
  };
  for (const BannerCase& c :
       {BannerCase{&InitCommand, 8, "Initializing TUVO"}, BannerCase{&ResetCommand, 5, "Resetting TUVO"}}) {
    SCOPED_TRACE(c.record->name);
    const std::vector<std::string> text = lines(c.record->Message(MSG_STATUS));
    ASSERT_EQ(text.size(), c.bannerLines + 2);
    EXPECT_EQ(text.front(), std::string(77, '*'));
    EXPECT_EQ(text[1], "* DEPRECATION NOTICE:");
    EXPECT_EQ(text[2], "* The \"tuvo cluster " + c.record->name + "\" command is deprecated and will be removed");
    EXPECT_EQ(text[c.bannerLines - 1], std::string(77, '*'));
    EXPECT_EQ(text[c.bannerLines], "");
    EXPECT_EQ(text[c.bannerLines + 1].rfind(c.sentenceStart, 0), 0u) << text.back();
  }
}

TEST_F(Catalogue, SyncProgressLineNamesTheStandbyOnlyWhenItHasAHost) {
  const std::string& status = SyncCommand.Message(MSG_STATUS);
  EXPECT_EQ(fmt::sprintf(status, "", 3, "s"),
            "Syncing TUVO configuration files from coordinator host to 3 segment hosts...\n");
  EXPECT_EQ(fmt::sprintf(status, SyncCommand.Message(MSG_STANDBY), 3, "s"),
            "Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment "
            "hosts...\n");
  EXPECT_EQ(fmt::sprintf(StartCommand.Message(MSG_STATUS), StartCommand.Message(MSG_STANDBY), 1, ""),
            "Starting TUVO on coordinator host, standby coordinator host, and 1 segment host...\n");
}

}  // namespace
}  // namespace cmd
