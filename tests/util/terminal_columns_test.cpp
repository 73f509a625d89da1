// Columns of a terminal: wide characters, and cuts only between whole
// characters of the text as VisibleControls shows it, on a UTF-8 terminal
// and on an 8-bit one alike.
#include "util/terminal_columns.h"

#include <string>

#include <gtest/gtest.h>

#include "util/visible_controls.h"

namespace util {
namespace {

TEST(TerminalColumnsTest, OnAUtf8TerminalCountsWideCharactersTwiceAndCutsBetweenCharacters) {
  const std::string japanese = "\u65e5\u672c\u8a9e";  // three wide characters, nine bytes
  struct Case {
    std::string text;
    std::size_t columns;  // what text takes
    std::size_t room;
    std::string fits;  // its longest start within room
  } cases[] = {
      {"sdw17", 5, 3, "sdw"},
      {"sdw17", 5, 9, "sdw17"},
      {"", 0, 0, ""},
      {japanese, 6, 4, "\u65e5\u672c"},
      // A wide character that would straddle the edge is left out whole.
      {japanese, 6, 5, "\u65e5\u672c"},
      {"a" + japanese, 7, 2, "a"},
      {"\u00e9t\u00e9", 3, 2, "\u00e9t"},
      // Four bytes, two columns.
      {"\U0001F600x", 3, 1, ""},
      // A combining accent may stand on a column of its own.
      {"e\u0301", 2, 1, "e"},
      // Bytes that are no UTF-8 take a column each, and are cut like one.
      {"\xe6\x97", 2, 1, "\xe6"},
      {"a\xff"
       "b",
       3, 2, "a\xff"},
      // Overlong and surrogate forms are no characters.
      {"\xc0\xaf", 2, 2, "\xc0\xaf"},
      {"\xed\xa0\x80", 3, 1, "\xed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalColumns(c.text, Charset::Utf8), c.columns) << c.text;
    EXPECT_EQ(FitToColumns(c.text, c.room, Charset::Utf8), c.fits) << c.text << " in " << c.room;
  }
}

TEST(TerminalColumnsTest, ACharacterShownWithEscapesIsCutWholeOrNotAtAll) {
  struct Case {
    std::string text;  // before VisibleControls
    Charset charset;
    std::size_t columns;
    std::size_t room;
    std::string fits;  // the start of text whose shown form fits
  } cases[] = {
      // On an 8-bit terminal each byte shown takes a column, and a UTF-8
      // character is kept whole with its bytes shown as \xHH: 日 as
      // \xe6, "\x97", \xa5.
      {"\u65e5\u672c", Charset::EightBit, 12, 11, "\u65e5"},
      {"\u65e5\u672c", Charset::EightBit, 12, 5, ""},
      {"\u65e5\u672c", Charset::Utf8, 4, 3, "\u65e5"},
      {"\u00e9t\u00e9", Charset::EightBit, 5, 3, "\u00e9t"},
      {"\u00e9t\u00e9", Charset::EightBit, 5, 1, ""},
      // A control byte is shown as four columns, never cut.
      {"a\x1b"
       "b",
       Charset::Utf8, 6, 4, "a"},
      {"a\x1b"
       "b",
       Charset::EightBit, 6, 5, "a\x1b"},
      // The C1 CSI in UTF-8, its two bytes shown, or one of them.
      {"\xc2\x9bx", Charset::Utf8, 9, 7, ""},
      {"\xc2\x9bx", Charset::EightBit, 6, 5, "\xc2\x9b"},
      // A sequence cut short is a byte of its own.
      {"\xe2\x82", Charset::Utf8, 5, 1, "\xe2"},
      {"\xe2\x82", Charset::EightBit, 5, 4, "\xe2"},
  };
  for (const auto& c : cases) {
    const std::string shown = VisibleControls(c.text, c.charset);
    SCOPED_TRACE(testing::PrintToString(shown) + (c.charset == Charset::Utf8 ? " in UTF-8" : " in 8 bits"));
    EXPECT_EQ(TerminalColumns(shown, c.charset), c.columns);
    EXPECT_EQ(FitToColumns(shown, c.room, c.charset), VisibleControls(c.fits, c.charset)) << "in " << c.room;
  }
}

// A backslash that begins no \xHH is a character like any other.
TEST(TerminalColumnsTest, ABackslashOfTheTextItselfIsOneColumn) {
  for (Charset charset : {Charset::Utf8, Charset::EightBit}) {
    EXPECT_EQ(TerminalColumns("\\x4", charset), 3u);
    EXPECT_EQ(FitToColumns("a\\xg1", 3, charset), "a\\x");
  }
}

}  // namespace
}  // namespace util
