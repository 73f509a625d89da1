// Version numbers, their order and the questions asked about them. Reading
// the version from a server is in server_test.cpp.
#include "dbconn/version.h"

#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbconn/semantic_version.h"
#include "hxlog/fatal_error.h"

namespace {

using ::testing::HasSubstr;

dbconn::HXDBVersion versionOf(const std::string& text) {
  dbconn::HXDBVersion version;
  if (text.empty()) return version;
  auto parsed = dbconn::ParseSemanticVersion(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (parsed) version.SemVer = *parsed;
  return version;
}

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

TEST(HXDBVersion, IsExactForThreeNumbersAndCoversTheMinorForTwo) {
  EXPECT_FALSE(versionOf("6.18.1").Is("6.18.0"));
  EXPECT_TRUE(versionOf("6.18.99").Is("6.18"));
  EXPECT_FALSE(versionOf("6.19.0").Is("6.18"));
  EXPECT_TRUE(versionOf("5.999.999").Before("6"));
  EXPECT_FALSE(versionOf("6.0.0").Before("6"));
}

TEST(HXDBVersion, LooksOnlyAtTheNumbers) {
  dbconn::HXDBVersion version = versionOf("5.28.4");
  version.VersionString = "7.1.0";
  EXPECT_TRUE(version.Before("6"));
}

TEST(HXDBVersion, EndsTheProgramOnAVersionTextThatFormsNoRange) {
  for (const char* text : {"six", "6.1.2.3", "", "6.x.1", "06"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)versionOf("6.0.0").Before(text), hxlog::FatalError);
  }
}

TEST(ParseSemanticVersion, AcceptsOnlyStrictNumbers) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* error;
  } cases[] = {
      {"6.18.0", 6, 18, 0, nullptr},
      {"0.0.0", 0, 0, 0, nullptr},
      {"18446744073709551615.0.10", 18446744073709551615u, 0, 10, nullptr},
      {"6.01.0", 0, 0, 0, "minor number \"01\" has a leading zero"},
      {"00.1.0", 0, 0, 0, "major number \"00\" has a leading zero"},
      {"18446744073709551616.0.0", 0, 0, 0, "major number \"18446744073709551616\" is out of range"},
      {"6.2", 0, 0, 0, "is not of the form major.minor.patch"},
      {"6.2.3.4", 0, 0, 0, "is not of the form major.minor.patch"},
      {"6..3", 0, 0, 0, "minor number \"\" is not a decimal number"},
      {"6.2.+3", 0, 0, 0, "patch number \"\" is not a decimal number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = dbconn::ParseSemanticVersion(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_THAT(parsed.error().Message(), HasSubstr(c.error));
      EXPECT_THAT(parsed.error().Message(), HasSubstr(c.text));
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed->Major, c.major);
    EXPECT_EQ(parsed->Minor, c.minor);
    EXPECT_EQ(parsed->Patch, c.patch);
    EXPECT_TRUE(parsed->Pre.empty());
    EXPECT_TRUE(parsed->Build.empty());
  }
}

TEST(ComparePrecedence, OrdersByNumbersThenPreReleaseIgnoringBuild) {
  // Each version ranks below the next.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0",
                           "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = dbconn::ParseSemanticVersion(ordered[i]);
    auto b = dbconn::ParseSemanticVersion(ordered[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(dbconn::ComparePrecedence(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(dbconn::ComparePrecedence(*b, *a), 0);
  }
  auto plain = dbconn::ParseSemanticVersion("1.0.0");
  auto built = dbconn::ParseSemanticVersion("1.0.0+build.5");
  ASSERT_TRUE(plain.ok() && built.ok());
  EXPECT_EQ(dbconn::ComparePrecedence(*plain, *built), 0);
  EXPECT_EQ(built->Build, (std::vector<std::string>{"build", "5"}));
}

TEST(StringToSemVerRange, FillsMissingPartsWithEveryValue) {
  struct Case {
    const char* text;
    const char* inside;
    const char* outside;
  } cases[] = {
      {"<6", "5.999.999", "6.0.0"},     {">=6", "6.0.0", "5.999.999"},         {"==6", "6.999.0", "7.0.0"},
      {"==6", "6.0.0", "5.9.9"},        {"<6.18", "6.17.9", "6.18.0"},         {">=6.18", "6.18.0", "6.17.99"},
      {"==6.18", "6.18.7", "6.19.0"},   {"<6.18.1", "6.18.0", "6.18.1"},       {">=6.18.1", "6.18.1", "6.18.0"},
      {"==6.18.1", "6.18.1", "6.18.2"}, {"==6.18.1", "6.18.1", "6.18.1-rc.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto range = dbconn::StringToSemVerRange(c.text);
    ASSERT_TRUE(range.ok()) << range.error().Message();
    EXPECT_TRUE(range->Contains(*dbconn::ParseSemanticVersion(c.inside))) << c.inside;
    EXPECT_FALSE(range->Contains(*dbconn::ParseSemanticVersion(c.outside))) << c.outside;
  }
  for (const char* invalid : {"6", "<=6", ">6", "<six", "<6.1.2.3", "<", "==18446744073709551615", "<6.x.1"}) {
    EXPECT_FALSE(dbconn::StringToSemVerRange(invalid).ok()) << invalid;
  }
}

// The setting comes from the server: a long run of digits must neither end
// the program nor change which number is found.
TEST(ParseServerVersion, FindsTheFirstThreePartNumberInAnyText) {
  const std::string digits(1'000'000, '7');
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
