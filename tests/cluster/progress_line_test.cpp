// The progress line's words.
#include "cluster/progress_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cluster {
namespace {

TEST(ProgressTextTest, NamesTheFirstHostsStillWaitedFor) {
  struct Case {
    std::int64_t done, total, failed;
    double seconds;
    std::vector<std::string> waiting;
    std::int64_t remaining;
    std::string text;
  } cases[] = {
      {12,
       200,
       1,
       4.24,
       {"sdw17", "sdw33"},
       188,
       "12/200 done, 1 failed, 4.2 s; waiting for sdw17, sdw33 and 186 more"},
      {1, 4, 0, 1.0, {"a", "b", "c"}, 3, "1/4 done, 0 failed, 1.0 s; waiting for a, b and c"},
      {2, 4, 2, 1.06, {"a", "b"}, 2, "2/4 done, 2 failed, 1.1 s; waiting for a and b"},
      {3, 4, 0, 12.0, {"a"}, 1, "3/4 done, 0 failed, 12.0 s; waiting for a"},
      {4, 4, 1, 7.0, {}, 0, "4/4 done, 1 failed, 7.0 s"},
      // A host name must not drive the terminal.
      {0, 1, 0, 1.0, {"evil\x1b]0;owned\a\r"}, 1, "0/1 done, 0 failed, 1.0 s; waiting for evil\\x1b]0;owned\\x07\\x0d"},
      // Nor break the one line, nor speak to an 8-bit terminal; printable UTF-8 stays.
      {0,
       2,
       0,
       1.0,
       {"a\tb\nc",
        "h\x9b"
        "2J\u00e9"},
       2,
       "0/2 done, 0 failed, 1.0 s; waiting for a\\x09b\\x0ac and h\\x9b2J\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.done, c.total, c.failed, c.seconds, c.waiting, c.remaining), c.text);
  }
}

}  // namespace
}  // namespace cluster
