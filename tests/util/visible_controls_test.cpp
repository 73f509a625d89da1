/*
 * Checks which bytes VisibleControls replaces by \x and two hex digits and which it lets through,
 * on a UTF-8 terminal and on an 8-bit one. Both tests walk a table of named cases in which an
 * empty shown stands for unchanged text, so a case cannot expect an empty result.
 */
#include "util/visible_controls.h"

#include <gtest/gtest.h>

namespace {

// A CR stays only right before a line feed or at the end of the text: in a\r\r\n the first is
// shown, the second kept. A C1 control is shown both as a lone byte and as its two-byte UTF-8
// form, c2 9b, but the same range inside another whole character stays. In a cut or overlong
// sequence each byte is judged by itself.
TEST(VisibleControlsTest, ControlCharactersAreShownAndOrdinaryTextIsNot) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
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
    EXPECT_EQ(util::VisibleControls(c.text, util::Charset::Utf8), c.shown.empty() ? c.text : c.shown);
  }
}

// An 8-bit terminal reads every byte as a character: each one in the C1
// range is a control there, inside a UTF-8 sequence too. The rest stays as
// it is in UTF-8.
TEST(VisibleControlsTest, OnAnEightBitTerminalEveryByteOfTheC1RangeIsShown) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // empty: unchanged
  };
  // Of the euro sign's bytes e2 82 ac only 82 lies between 80 and 9f, so it alone is shown. At the
  // edges, 7f is shown as DEL and a0 is the first byte left as it is.
  for (const Case& c : std::vector<Case>{
           {"ordinary text", "TUVO started successfully on 5 out of 5 hosts", ""},
           {"lines, tabs, CR LF", "sdw1 ==> first\r\n\tsecond\r", ""},
           {"Latin-1 letters", "h\xf4te \xe9t\xe9 \xa0\xff", ""},
           {"UTF-8 without C1 bytes", "h\xc3\xb4te \xc3\xa9", ""},
           {"CSI as a lone byte",
            "\x9b"
            "2J",
            "\\x9b2J"},
           {"CSI in a UTF-8 sequence",
            "\xe2\x80\x9b"
            "2J",
            "\xe2\\x80\\x9b2J"},
           {"euro sign", "\xe2\x82\xac", "\xe2\\x82\xac"},
           {"C1 CSI in UTF-8",
            "\xc2\x9b"
            "2J",
            "\xc2\\x9b2J"},
           {"the range's ends", "\x7f\x80\x9f\xa0", "\\x7f\\x80\\x9f\xa0"},
           {"C0 controls as ever", "\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::VisibleControls(c.text, util::Charset::EightBit), c.shown.empty() ? c.text : c.shown);
  }
}

}  // namespace
