// Semantic versions: strict numbers, their precedence, and the ranges that
// version questions are asked in.
#include "util/semantic_version.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// The numbers fill 64 bits: 18446744073709551615 parses, and one more is out of range. In 6.2.+3
// the plus sign already begins the build part, which leaves the patch number empty.
TEST(ParseSemanticVersion, AcceptsOnlyStrictNumbers) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    // Null for a text that must parse; otherwise the three numbers are not looked at.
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
    auto parsed = util::ParseSemanticVersion(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_THAT(parsed.error().Message(), HasSubstr(c.error));
      // The message has to quote the whole input besides the part at fault.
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

// Pre-release parts compare one by one: numbers by value, so beta.2 is below beta.11; a number
// below a word, so alpha.1 is below alpha.beta; and a list below a longer one that begins with it.
// A pre-release ranks below its release.
TEST(ComparePrecedence, OrdersByNumbersThenPreReleaseIgnoringBuild) {
  // Each version ranks below the next.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0",
                           "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = util::ParseSemanticVersion(ordered[i]);
    auto b = util::ParseSemanticVersion(ordered[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(util::ComparePrecedence(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    // Swapping the arguments must turn the sign around.
    EXPECT_GT(util::ComparePrecedence(*b, *a), 0);
  }
  auto plain = util::ParseSemanticVersion("1.0.0");
  auto built = util::ParseSemanticVersion("1.0.0+build.5");
  ASSERT_TRUE(plain.ok() && built.ok());
  // The build part is kept, split at its dots, yet has no say in the order.
  EXPECT_EQ(util::ComparePrecedence(*plain, *built), 0);
  EXPECT_EQ(built->Build, (std::vector<std::string>{"build", "5"}));
}

// A missing part stands for all its values: ==6 holds 6.0.0 and 6.999.0 but not 7.0.0, <6 ends
// before 6.0.0 and >=6 begins there. With three parts given, == holds that version alone, and
// 6.18.1-rc.1 is outside.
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
    auto range = util::StringToSemVerRange(c.text);
    ASSERT_TRUE(range.ok()) << range.error().Message();
    EXPECT_TRUE(range->Contains(*util::ParseSemanticVersion(c.inside))) << c.inside;
    EXPECT_FALSE(range->Contains(*util::ParseSemanticVersion(c.outside))) << c.outside;
  }
  // The operators are <, >= and ==, and one is required. For ==18446744073709551615 the next major
  // number, where such a range would end, does not fit in 64 bits.
  for (const char* invalid : {"6", "<=6", ">6", "<six", "<6.1.2.3", "<", "==18446744073709551615", "<6.x.1"}) {
    EXPECT_FALSE(util::StringToSemVerRange(invalid).ok()) << invalid;
  }
}

}  // namespace
