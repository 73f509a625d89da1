// TUVO_HOST_TIMEOUT's and TUVO_FANOUT's values.
#include "cmd/host_run_options.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace cmd {
namespace {

// These tests pin down how two settings for host commands are read from text: a time limit in
// seconds and a number of commands that may run at once. Each parser gives a value or an error
// whose full message is compared. Empty text and zero both give 0, which the messages describe as
// no limit or no bound. HostRunOptionsFromEnvironment is checked too, with the limit's variable
// changed before each call.
TEST(HostTimeoutTest, SecondsWithDecimalsOrNothing) {
  struct Case {
    const char* text;
    double seconds;
  } cases[] = {{"", 0}, {"0", 0}, {"0.0", 0}, {"30", 30}, {"2.5", 2.5}, {".5", 0.5}, {"5.", 5}, {"007", 7}};
  for (const auto& c : cases) {
    auto seconds = ParseHostTimeout(c.text);
    ASSERT_TRUE(seconds.ok()) << c.text << ": " << seconds.error().Message();
    EXPECT_EQ(seconds.value(), c.seconds) << c.text;
  }
}

TEST(HostTimeoutTest, AnythingElseNamesTheVariableAndTheValue) {
  // Several of these, such as " 2", "+2", "1e3", "inf", "nan" and "0x10", are numbers to strtod,
  // so a parser that relied on it alone would fail here.
  for (const char* text : {"abc", "-1", "1e999", "5x", "1e3", " 2", "2 ", "+2", "1.2.3", ".", "inf", "nan", "0x10"}) {
    auto seconds = ParseHostTimeout(text);
    ASSERT_FALSE(seconds.ok()) << text;
    EXPECT_EQ(seconds.error().Message(), "invalid TUVO_HOST_TIMEOUT \"" + std::string(text) +
                                             "\": give the seconds a host command may run, such as 30 or 2.5, or 0 "
                                             "for no limit");
  }
}

// The limit's text for a timed-out host is the variable as the operator
// wrote it, leading zeros and trailing ones included; no limit has none.
TEST(HostTimeoutTest, TheLimitKeepsTheTextTheOperatorWrote) {
  const char* before = std::getenv(HostTimeoutVariable);
  // Copied at once, because a pointer from getenv may no longer hold the old text after the setenv
  // and unsetenv calls below.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    std::optional<std::string> value;  // unset without one
    double seconds;
    std::string text;
  } cases[] = {{std::nullopt, 0, ""}, {"", 0, ""},
               {"0", 0, ""},          {"0.000", 0, ""},
               {"30", 30, "30"},      {"007", 7, "007"},
               {".5", 0.5, ".5"},     {"2.50", 2.5, "2.50"},
               {"5.", 5, "5."},       {"0.000000001", 1e-9, "0.000000001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    if (c.value) {
      ::setenv(HostTimeoutVariable, c.value->c_str(), 1);
    } else {
      ::unsetenv(HostTimeoutVariable);
    }
    auto options = HostRunOptionsFromEnvironment();
    ASSERT_TRUE(options.ok()) << options.error().Message();
    EXPECT_EQ(options.value().TimeLimitSeconds, c.seconds);
    // A limit of zero has empty text, even when written "0.000", while "2.50" gives 2.5 seconds
    // but keeps its last zero.
    EXPECT_EQ(options.value().TimeLimitText, c.text);
  }
  if (saved) {
    ::setenv(HostTimeoutVariable, saved->c_str(), 1);
  } else {
    ::unsetenv(HostTimeoutVariable);
  }
}

TEST(FanoutTest, CountsOrNothing) {
  struct Case {
    const char* text;
    // A count too big for size_t becomes SIZE_MAX and is no error, unlike "1e999" as a timeout.
    std::size_t count;
  } cases[] = {{"", 0},
               {"0", 0},
               {"1", 1},
               {"64", 64},
               {"007", 7},
               // Beyond any list: no bound in effect.
               {"99999999999999999999999", SIZE_MAX}};
  for (const auto& c : cases) {
    auto count = ParseFanout(c.text);
    ASSERT_TRUE(count.ok()) << c.text << ": " << count.error().Message();
    EXPECT_EQ(count.value(), c.count) << c.text;
  }
}

TEST(FanoutTest, AnythingElseNamesTheVariableAndTheValue) {
  // "1.5" is refused although a timeout may have decimals. "-1" matters because strtoull would
  // wrap it to a huge count.
  for (const char* text : {"-1", "abc", "1.5", "1e3", "+2", " 2", "2 ", "0x10", "4k"}) {
    auto count = ParseFanout(text);
    ASSERT_FALSE(count.ok()) << text;
    EXPECT_EQ(count.error().Message(), "invalid TUVO_FANOUT \"" + std::string(text) +
                                           "\": give how many host commands may run at once, such as 64, or 0 for "
                                           "no bound");
  }
}

}  // namespace
}  // namespace cmd
