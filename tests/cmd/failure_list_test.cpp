// TUVO_GROUP_FAILURES, and the grouped failure list on its own.
#include "cmd/failure_list.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(GroupFailures, OneOrOnGroupsAndAnythingNotUnderstoodIsRefused) {
  struct Case {
    const char* value;
    bool grouped;
  };
  for (const Case& c : std::vector<Case>{{"", false}, {"0", false}, {"off", false}, {"1", true}, {"on", true}}) {
    auto parsed = ParseGroupFailures(c.value);
    ASSERT_TRUE(parsed.ok()) << c.value;
    EXPECT_EQ(*parsed, c.grouped) << c.value;
  }
  for (const char* value : {"yes", "true", "ON", " 1", "1 ", "2", "00", "of"}) {
    auto parsed = ParseGroupFailures(value);
    ASSERT_FALSE(parsed.ok()) << value;
    EXPECT_EQ(parsed.error().Message(),
              std::string("invalid TUVO_GROUP_FAILURES \"") + value +
                  "\": give 1 (or on) to fold hosts that failed alike into one entry, or 0 (or off) for one entry "
                  "per host");
  }
}

TEST(GroupFailures, UnsetIsOff) {
  const char* before = std::getenv(GroupFailuresVariable);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::unsetenv(GroupFailuresVariable);
  EXPECT_FALSE(*GroupFailuresFromEnvironment());
  ::setenv(GroupFailuresVariable, "on", 1);
  EXPECT_TRUE(*GroupFailuresFromEnvironment());
  ::setenv(GroupFailuresVariable, "maybe", 1);
  EXPECT_FALSE(GroupFailuresFromEnvironment().ok());
  if (saved) {
    ::setenv(GroupFailuresVariable, saved->c_str(), 1);
  } else {
    ::unsetenv(GroupFailuresVariable);
  }
}

TEST(FailureList, SetsStandWhereTheirFirstHostStood) {
  const std::vector<FailedEntry> entries = {
      {"sdw7", "timed out after 5 s"},
      {"sdw1", "refused"},
      {"sdw2", "refused"},
      {"cdw", "other"},
      {"sdw8", "timed out after 5 s"},
      {"sdw3", "refused"},
      {"sdw\x1b[1", "refused"},
      {"", "no host name in the segment configuration for dbid 20"},
  };
  EXPECT_EQ(FailureList(entries, true),
            "sdw[7-8] (2 hosts) ==> timed out after 5 s\n"
            "sdw[1-3],sdw\x1b\\[1 (4 hosts) ==> refused\n"
            "cdw ==> other\n"
            " ==> no host name in the segment configuration for dbid 20\n");
  std::string plain;
  for (const FailedEntry& entry : entries) plain += std::string(entry.host) + " ==> " + entry.shown + "\n";
  EXPECT_EQ(FailureList(entries, false), plain);
}

}  // namespace
}  // namespace cmd
