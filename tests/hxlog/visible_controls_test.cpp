/*
 * Checks that hxlog::VisibleControls rewrites control bytes as a backslash, an x and two
 * lower-case hex digits, while ordinary text, tabs, newlines and a carriage return that ends a
 * line pass through unchanged.
 */
#include "hxlog/visible_controls.h"

#include <gtest/gtest.h>

namespace {

TEST(VisibleControlsTest, ControlCharactersAreShownAndOrdinaryTextIsNot) {
  struct Case {
    const char* name;
    std::string text;
    // Empty means that the text must come back unchanged, so a row cannot express a non-empty text
    // that becomes empty.
    std::string shown;
  };
  // The NUL row passes its length, 10, because a bare literal would end at the first NUL. The C1
  // rows split their literals, as a hex escape would otherwise take in the digit 2 that follows.
  for (const Case& c : std::vector<Case>{
           {"ordinary text", "TUVO started successfully on 5 out of 5 hosts", ""},
           {"lines and tabs", "sdw1 ==> first\n\tsecond\n", ""},
           {"UTF-8 letters and signs", "h\xc3\xb4te \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", ""},
           {"Latin-1 letters", "h\xf4te \xe9t\xe9", ""},
           {"backslashes stay as they are", "C:\\x1b \\n", ""},
           {"window title", "\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
           {"erased line", "\r\x1b[2Kall is well", "\\x0d\\x1b[2Kall is well"},
           {"NUL, backspace, vertical tab, form feed, DEL", std::string("a\0b\bc\vd\fe\x7f", 10),
            "a\\x00b\\x08c\\x0bd\\x0ce\\x7f"},
           {"CR LF ends lines as ssh ends them", "Connection refused\r\nnext\r\n", ""},
           {"CR at the end, where the line ends", "Permission denied (publickey).\r", ""},
           {"CR before CR LF", "a\r\r\n", "a\\x0d\r\n"},
           {"C1 CSI in UTF-8",
            "\xc2\x9b"
            "2J",
            "\\xc2\\x9b2J"},
           {"C1 CSI as a lone byte",
            "\x9b"
            "2J",
            "\\x9b2J"},
           {"a cut UTF-8 sequence: the byte in the C1 range is shown", "\xe2\x82", "\xe2\\x82"},
           {"overlong ESC", "\xc0\x9b", "\xc0\\x9b"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hxlog::VisibleControls(c.text), c.shown.empty() ? c.text : c.shown);
  }
}

}  // namespace
