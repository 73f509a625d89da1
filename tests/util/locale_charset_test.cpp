// Which character set the locale of the environment names, installed here
// or not.
#include "util/locale_charset.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// The first value that is not empty decides, in the order LC_ALL, LC_CTYPE, LANG, even when a
// later one names UTF-8; with all three empty the answer is EightBit. The codeset of a locale that
// is not installed is read up to a modifier such as @euro and must match whole, so UTF-88 is not
// UTF-8.
TEST(LocaleCharsetTest, TheLocaleThatNamesCharactersDecides) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    util::Charset charset;
  };
  using util::Charset;
  for (const Case& c : std::vector<Case>{
           {"", "", "C.UTF-8", Charset::Utf8},
           {"", "", "C.utf8", Charset::Utf8},
           {"", "", "", Charset::EightBit},
           {"", "", "C", Charset::EightBit},
           {"", "", "POSIX", Charset::EightBit},
           {"C", "", "C.UTF-8", Charset::EightBit},  // LC_ALL first
           {"", "C.UTF-8", "C", Charset::Utf8},      // then LC_CTYPE
           {"", "C", "C.UTF-8", Charset::EightBit},
           {"C.UTF-8", "C", "C", Charset::Utf8},
           // Not installed here: the name's own codeset.
           {"", "", "xx_NOWHERE.UTF-8", Charset::Utf8},
           {"", "", "xx_NOWHERE.utf8@euro", Charset::Utf8},
           {"", "", "xx_NOWHERE.ISO-8859-1", Charset::EightBit},
           {"", "", "xx_NOWHERE", Charset::EightBit},
           {"", "", "xx_NOWHERE.UTF-88", Charset::EightBit},
       }) {
    // All cases share one expectation, so the trace tells which three values failed.
    SCOPED_TRACE(::testing::Message() << "LC_ALL=" << c.lcAll << " LC_CTYPE=" << c.lcCtype << " LANG=" << c.lang);
    EXPECT_EQ(util::CharsetOfLocale(c.lcAll, c.lcCtype, c.lang), c.charset);
  }
}

}  // namespace
