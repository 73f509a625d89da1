// TUVO_HOST_TIMEOUT's values.
#include "cmd/host_run_options.h"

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

}  // namespace
}  // namespace cmd
