// The one trim of white space, at both ends and at the end only.
#include "hxlog/trim_space.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hxlog {
namespace {

TEST(TrimSpace, BothEndsOrTheEndOnly) {
  struct Case {
    std::string text;
    std::string both;
    std::string trailing;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {" \t\n\v\f\r", "", ""},
           {"  -d, --delete   \t", "-d, --delete", "  -d, --delete"},
           {"\u00a0\u3000wide\u2028\u0085\u200a", "wide", "\u00a0\u3000wide"},
           {"a  b", "a  b", "a  b"},
           // A broken sequence at an end is no space, and nothing before it goes.
           {"x \xe2\x80", "x \xe2\x80", "x \xe2\x80"},
           {"\xe2\x80 x", "\xe2\x80 x", "\xe2\x80 x"},
           // U+00A0 without its lead byte is a stray byte, not a space.
           {"x\xa0", "x\xa0", "x\xa0"},
       }) {
    EXPECT_EQ(TrimSpace(c.text), c.both) << c.text;
    EXPECT_EQ(TrimTrailingSpace(c.text), c.trailing) << c.text;
  }
}

}  // namespace
}  // namespace hxlog
