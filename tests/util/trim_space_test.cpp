// The one trim of white space, at both ends and at the end only.
#include "util/trim_space.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util {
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
           // Overlong forms of a blank and a tab are no spaces: UTF-8 has one
           // form for each character, and a reader that takes another sees
           // something else than what was checked.
           {"\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0"},
           {" \xf0\x80\x80\xa0 x \xc0\x89", "\xf0\x80\x80\xa0 x \xc0\x89", " \xf0\x80\x80\xa0 x \xc0\x89"},
           // A surrogate is no character at all.
           {"x\xed\xa0\x80 ", "x\xed\xa0\x80", "x\xed\xa0\x80"},
       }) {
    EXPECT_EQ(TrimSpace(c.text), c.both) << c.text;
    EXPECT_EQ(TrimTrailingSpace(c.text), c.trailing) << c.text;
  }
}

}  // namespace
}  // namespace util
