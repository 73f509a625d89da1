// The server's version and the questions asked about it. Reading the
// version from a server is in server_test.cpp; semantic versions themselves
// in tests/util/.
#include "dbconn/version.h"

#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hxlog/fatal_error.h"
#include "util/semantic_version.h"

namespace {

using ::testing::HasSubstr;

// An empty text gives the version as default-constructed, as it stands before any server was
// asked. The check is an EXPECT because gtest's fatal assertions cannot be used in a function that
// returns a value, so the result is tested again before it is read.
dbconn::HXDBVersion versionOf(const std::string& text) {
  dbconn::HXDBVersion version;
  if (text.empty()) return version;
  auto parsed = util::ParseSemanticVersion(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (parsed) version.SemVer = *parsed;
  return version;
}

// The answers stand in the order of versions, the last one being for the unset version, which lies
// before every argument asked here. A shorter argument covers more: "6" is true of 6.0.0 and
// 6.18.0, while AtLeast "6.18.1" leaves out 6.18.0 by its patch number.
TEST(HXDBVersion, BeforeAtLeastAndIsCompareAsManyNumbersAsTheyAreGiven) {
  const char* versions[] = {"5.28.4", "6.0.0", "6.18.0", "7.1.0", ""};
  struct Row {
    const char* question;
    const char* argument;
    bool answers[5];
  } rows[] = {
      {"Before", "6", {true, false, false, false, true}},     {"AtLeast", "6", {false, true, true, true, false}},
      {"Is", "6", {false, true, true, false, false}},         {"Before", "7", {true, true, true, false, true}},
      {"Is", "6.18", {false, false, true, false, false}},     {"AtLeast", "6.18", {false, false, true, true, false}},
      {"Before", "6.18.0", {true, true, false, false, true}}, {"AtLeast", "6.18.1", {false, false, false, true, false}},
      {"Is", "6.18.0", {false, false, true, false, false}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 5; ++i) {
      const dbconn::HXDBVersion value = versionOf(versions[i]);
      const dbconn::HXDBVersion& reference = value;
      // Copied into a std::string so that == below compares the text and not the addresses of two
      // literals.
      const std::string question = row.question;
      auto ask = [&](const dbconn::HXDBVersion& v) {
        if (question == "Before") return v.Before(row.argument);
        if (question == "AtLeast") return v.AtLeast(row.argument);
        return v.Is(row.argument);
      };
      EXPECT_EQ(ask(value), row.answers[i]) << question << " " << row.argument << " on " << versions[i];
      EXPECT_EQ(ask(reference), ask(value));
    }
  }
}

// The neighbours of each limit: "6.18" takes in any patch number but not 6.19.0, and as a bound
// "6" means 6.0.0, so 5.999.999 lies before it and 6.0.0 does not.
TEST(HXDBVersion, IsExactForThreeNumbersAndCoversTheMinorForTwo) {
  EXPECT_FALSE(versionOf("6.18.1").Is("6.18.0"));
  EXPECT_TRUE(versionOf("6.18.99").Is("6.18"));
  EXPECT_FALSE(versionOf("6.19.0").Is("6.18"));
  EXPECT_TRUE(versionOf("5.999.999").Before("6"));
  EXPECT_FALSE(versionOf("6.0.0").Before("6"));
}

TEST(HXDBVersion, LooksOnlyAtTheNumbers) {
  dbconn::HXDBVersion version = versionOf("5.28.4");
  // The text contradicts the numbers on purpose; if it were consulted, 7.1.0 would not be before
  // 6.
  version.VersionString = "7.1.0";
  EXPECT_TRUE(version.Before("6"));
}

TEST(HXDBVersion, EndsTheProgramOnAVersionTextThatFormsNoRange) {
  // A word, a fourth number, no text at all, a letter in the middle and a leading zero. Each must
  // throw, not just answer false.
  for (const char* text : {"six", "6.1.2.3", "", "6.x.1", "06"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)versionOf("6.0.0").Before(text), hxlog::FatalError);
  }
}

// The setting comes from the server: a long run of digits must neither end
// the program nor change which number is found.
TEST(ParseServerVersion, FindsTheFirstThreePartNumberInAnyText) {
  const std::string digits(1'000'000, '7');
  // An incomplete start such as "1.1.x" does not stop the search, so 1.2.3 is still found. A
  // complete match with a leading zero or a number beyond 64 bits is an error.
  struct Case {
    std::string setting;
    std::string found;  // empty: an error
  } cases[] = {
      {"6.27.1 build 5", "6.27.1"},
      {"10.20.30.40", "10.20.30"},
      {"v6.2 then 7.0.1", "7.0.1"},
      {"1.1.x 1.2.3", "1.2.3"},
      {"6.2", ""},
      {"6.01.0", ""},
      {"99999999999999999999.0.0", ""},
      {digits + " 6.18.0", "6.18.0"},
      {digits + "." + digits + " 6.18.0 " + digits, "6.18.0"},
      {"0.0." + digits, ""},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, since some settings are over a million digits long and would flood the
    // output of a failure.
    SCOPED_TRACE(c.setting.substr(0, 40));
    auto version = dbconn::ParseServerVersion(c.setting);
    if (c.found.empty()) {
      EXPECT_FALSE(version.ok());
      continue;
    }
    ASSERT_TRUE(version.ok()) << version.error().Message();
    EXPECT_EQ(fmt::format("{}.{}.{}", version->Major, version->Minor, version->Patch), c.found);
  }
  EXPECT_EQ(dbconn::ParseServerVersion("6.2").error().Message(),
            "'hx_server_version' does not contain three-digit number, unable to determine version");
}

}  // namespace
