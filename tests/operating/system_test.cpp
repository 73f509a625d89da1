/*
 * Tests the table of system functions behind operating::System: its entries are filled before main
 * runs, a replacement takes effect at the next call, and real entries agree with the kernel and
 * the user database. filledEntries turns a table into a list of flags; one test requires them all
 * to be true, and another shows that they can turn false. Replacing an entry happens under a
 * SystemTableGuard or on a copy, and changing the user id happens in a forked child.
 */
#include "operating/system.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operating/real_operations.h"
#include "support/child_process.h"
#include "support/system_table_guard.h"

namespace {

// Whether a table entry holds something: an operation, a stream or a text.
template <typename Signature>
bool isFilled(const std::function<Signature>& entry) {
  return static_cast<bool>(entry);
}
template <typename Stream>
bool isFilled(const std::shared_ptr<Stream>& entry) {
  return entry != nullptr;
}
// A text entry counts as missing when it is empty, since a string has no null state.
bool isFilled(const std::string& entry) { return !entry.empty(); }

// Every entry of the table, whichever it is, in declaration order. A new
// entry stops this from compiling until it is counted here (one more name
// in the binding), and is then checked like every other.
std::vector<bool> filledEntries(const operating::SystemFunctions& table) {
  const auto& [e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19, e20, e21, e22,
               e23] = table;
  return {isFilled(e1),  isFilled(e2),  isFilled(e3),  isFilled(e4),  isFilled(e5),  isFilled(e6),
          isFilled(e7),  isFilled(e8),  isFilled(e9),  isFilled(e10), isFilled(e11), isFilled(e12),
          isFilled(e13), isFilled(e14), isFilled(e15), isFilled(e16), isFilled(e17), isFilled(e18),
          isFilled(e19), isFilled(e20), isFilled(e21), isFilled(e22), isFilled(e23)};
}

TEST(SystemTableTest, EveryEntryHoldsAnOperationBeforeMainRuns) {
  // System is filled by a static initialiser; nothing in a test sets it.
  ASSERT_NE(operating::System, nullptr);
  const std::vector<bool> filled = filledEntries(*operating::System);
  for (std::size_t i = 0; i < filled.size(); ++i) {
    EXPECT_TRUE(filled[i]) << "entry " << i + 1 << " of SystemFunctions, in declaration order, is empty";
  }
}

TEST(SystemTableTest, AnEmptyEntryIsSeen) {
  // The check above must not pass on a table that lacks an entry.
  operating::SystemFunctions table = *operating::InitializeSystemFunctions();
  table.CreateTempFile = nullptr;
  table.Stdout = nullptr;
  table.LocalZone.clear();
  const std::vector<bool> filled = filledEntries(table);
  EXPECT_EQ(std::count(filled.begin(), filled.end(), false), 3);
}

TEST(SystemTableTest, ReplacedEntryIsSeenAtTheNextCallAndRestoredAfter) {
  // Keeps the pointer itself, so the comparison after the block shows that the same table came
  // back and not merely an equal one.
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
  // Getenv gives "" in both cases; only the flag in this pair tells an unset variable (false) from
  // an empty one (true).
  EXPECT_EQ(operating::System->GetenvIfSet("TUVO_TEST_UNSET"), std::make_pair(std::string(), false));
  EXPECT_EQ(operating::System->GetenvIfSet("TUVO_TEST_EMPTY"), std::make_pair(std::string(), true));
  ::unsetenv("TUVO_TEST_EMPTY");
  ::unsetenv("TUVO_TEST_SET");
}

TEST(SystemTableTest, CurrentUserIsTheRealUserIdsEntryNotTheEnvironment) {
  // USER is given a false name below, so a lookup that trusted the environment would be caught.
  // The flag decides whether the variable is set again or removed at the end.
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
    // When root calls setuid, the real, effective and saved ids all change and cannot be changed
    // back, hence the child. The lookup then has to name the number, as no account supplies a
    // name.
    if (::setuid(4242424) != 0) return std::string("setuid failed");
    auto user = operating::real::CurrentUser();
    return user.ok() ? "found " + user->Username : user.error().Message();
  });
  EXPECT_EQ(text, "user: unknown userid 4242424");
}

TEST(SystemTableTest, HostnameIsTheKernelsName) {
  char expected[256] = {};
  // The array starts zeroed and its last byte is held back, so the name is terminated even if
  // gethostname fills all the room it is given.
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  auto host = operating::System->Hostname();
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.value(), expected);
}

}  // namespace
