// TUVO_HOST_TIMEOUT's and TUVO_FANOUT's values.
#include "cmd/host_run_options.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace cmd {
namespace {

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
  for (const char* text : {"abc", "-1", "1e999", "5x", "1e3", " 2", "2 ", "+2", "1.2.3", ".", "inf", "nan", "0x10"}) {
    auto seconds = ParseHostTimeout(text);
    ASSERT_FALSE(seconds.ok()) << text;
    EXPECT_EQ(seconds.error().Message(), "invalid TUVO_HOST_TIMEOUT \"" + std::string(text) +
                                             "\": give the seconds a host command may run, such as 30 or 2.5, or 0 "
                                             "for no limit");
  }
}

TEST(FanoutTest, CountsOrNothing) {
  struct Case {
    const char* text;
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
