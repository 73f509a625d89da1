// Strict UTF-8: which texts are well formed, and what one character read
// at a time is: its code point and length, or a byte of its own.
#include "util/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

using namespace std::string_literals;

TEST(Utf8Test, WellFormedOrNot) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii, controls \t\r\n and NUL \0 too"s, true},
      {"\xc2\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // two, three and four bytes
      {"\xf4\x8f\xbf\xbf", true},                        // U+10FFFF, the last
      {"\xef\xbf\xbd", true},                            // U+FFFD itself
      {"\x80", false},                                   // a continuation alone
      {"\xc0\x80", false},                               // overlong NUL
      {"\xe0\x80\xaf", false},                           // overlong '/'
      {"\xf0\x80\x80\xaf", false},                       // overlong, four bytes
      {"\xed\xa0\x80", false},                           // a surrogate
      {"\xf4\x90\x80\x80", false},                       // past U+10FFFF
      {"\xe2\x82", false},                               // cut short at the end
      {"\xe2\x82x", false},                              // cut short inside
      {"\xf8\x88\x80\x80\x80", false},                   // five bytes
      {"\xff", false},
      {"ok\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8Test, ACharacterOrOneByteThatIsNone) {
  struct Case {
    std::string text;
    std::size_t at;
    Utf8Character read;
  } cases[] = {
      {"a", 0, {U'a', true, 1}},
      {"x\xc3\xa9", 1, {0xe9, true, 2}},
      {"\xe2\x80\x80", 0, {0x2000, true, 3}},
      {"\xf0\x9f\x98\x80", 0, {0x1f600, true, 4}},
      {"\xf0\x9f\x98\x80", 1, {0, false, 1}},  // inside a character
      {"\xc0\xa0", 0, {0, false, 1}},          // the overlong space
      {"\xe0\x80\xa0", 0, {0, false, 1}},
      {"\xe2\x80", 0, {0, false, 1}},  // cut short: the rest is read apart
  };
  for (const Case& c : cases) {
    const Utf8Character read = DecodeUtf8(c.text, c.at);
    EXPECT_EQ(read.code, c.read.code) << testing::PrintToString(c.text) << " at " << c.at;
    EXPECT_EQ(read.valid, c.read.valid) << testing::PrintToString(c.text) << " at " << c.at;
    EXPECT_EQ(read.length, c.read.length) << testing::PrintToString(c.text) << " at " << c.at;
  }
}

}  // namespace
}  // namespace util
