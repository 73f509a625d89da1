#include "operating/system.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "operating/real_operations.h"
#include "support/child_process.h"
#include "support/system_table_guard.h"

namespace {

TEST(SystemTableTest, EveryEntryHoldsAnOperationBeforeMainRuns) {
  // System is filled by a static initialiser; nothing in a test sets it.
  ASSERT_NE(operating::System, nullptr);
  const operating::SystemFunctions& table = *operating::System;
  EXPECT_TRUE(table.Chmod);
  EXPECT_TRUE(table.CurrentUser);
  EXPECT_TRUE(table.Exit);
  EXPECT_TRUE(table.Getenv);
  EXPECT_TRUE(table.Getpid);
  EXPECT_TRUE(table.Glob);
  EXPECT_TRUE(table.Hostname);
  EXPECT_TRUE(table.IsNotFound);
  EXPECT_TRUE(table.GetenvIfSet);
  EXPECT_TRUE(table.MakeDirectories);
  EXPECT_TRUE(table.Now);
  EXPECT_TRUE(table.OpenFileRead);
  EXPECT_TRUE(table.OpenFileWrite);
  EXPECT_TRUE(table.ReadFile);
  EXPECT_TRUE(table.Remove);
  EXPECT_TRUE(table.RemoveTree);
  EXPECT_TRUE(table.Stat);
  EXPECT_TRUE(table.Lstat);
  EXPECT_TRUE(table.LookupUser);
  EXPECT_NE(table.Stdin, nullptr);
  EXPECT_NE(table.Stdout, nullptr);
  EXPECT_TRUE(table.CreateTempFile);
  EXPECT_FALSE(table.LocalZone.empty());
}

TEST(SystemTableTest, ReplacedEntryIsSeenAtTheNextCallAndRestoredAfter) {
  auto original = operating::System;
  {
    testsupport::SystemTableGuard table;
    table->Getpid = [] { return 1234567; };
    EXPECT_EQ(operating::System->Getpid(), 1234567);
  }
  EXPECT_EQ(operating::System, original);
  EXPECT_EQ(operating::System->Getpid(), static_cast<int>(::getpid()));
}

TEST(SystemTableTest, GetenvGivesTheEmptyTextForUnsetAndEmptyAlike) {
  ::unsetenv("TUVO_TEST_UNSET");
  ::setenv("TUVO_TEST_EMPTY", "", 1);
  ::setenv("TUVO_TEST_SET", "value", 1);
  EXPECT_EQ(operating::System->Getenv("TUVO_TEST_UNSET"), "");
  EXPECT_EQ(operating::System->Getenv("TUVO_TEST_EMPTY"), "");
  EXPECT_EQ(operating::System->Getenv("TUVO_TEST_SET"), "value");
  EXPECT_EQ(operating::System->GetenvIfSet("TUVO_TEST_UNSET"), std::make_pair(std::string(), false));
  EXPECT_EQ(operating::System->GetenvIfSet("TUVO_TEST_EMPTY"), std::make_pair(std::string(), true));
  ::unsetenv("TUVO_TEST_EMPTY");
  ::unsetenv("TUVO_TEST_SET");
}

TEST(SystemTableTest, CurrentUserIsTheRealUserIdsEntryNotTheEnvironment) {
  auto [savedUser, userWasSet] = operating::real::GetenvIfSet("USER");
  ::setenv("USER", "somebody-else", 1);
  auto user = operating::System->CurrentUser();
  ASSERT_TRUE(user.ok()) << user.error().Message();
  EXPECT_EQ(user->Uid, std::to_string(::getuid()));
  EXPECT_FALSE(user->Username.empty());
  EXPECT_NE(user->Username, "somebody-else");
  if (userWasSet) {
    ::setenv("USER", savedUser.c_str(), 1);
  } else {
    ::unsetenv("USER");
  }
}

TEST(SystemTableTest, CurrentUserWithoutAnEntryNamesTheUserId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on a user id without an entry";
  std::string text = testsupport::RunInChild([] {
    if (::setuid(4242424) != 0) return std::string("setuid failed");
    auto user = operating::real::CurrentUser();
    return user.ok() ? "found " + user->Username : user.error().Message();
  });
  EXPECT_EQ(text, "user: unknown userid 4242424");
}

TEST(SystemTableTest, HostnameIsTheKernelsName) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  auto host = operating::System->Hostname();
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.value(), expected);
}

}  // namespace
