// How the operator's terminal reads the bytes 0x80 to 0xff, as the locale
// of the environment says.
#pragma once

#include <string>

namespace util {

enum class Charset {
  Utf8,      // as UTF-8: only the C1 controls, lone or encoded, act
  EightBit,  // one character per byte: every byte 0x80-0x9f is a C1 control
};

// The character set of the locale that the environment names for
// characters (LC_ALL, else LC_CTYPE, else LANG), found once per process.
Charset LocaleCharset();

// The same for the given locale names, each possibly empty (as unset):
// the character set the C library gives the chosen locale, or, for a
// locale that is not installed here, the one its name states after the
// dot (de_DE.UTF-8, en_US.utf8). The C and POSIX locales, and a name that
// states none, are not UTF-8.
Charset CharsetOfLocale(const std::string& lcAll, const std::string& lcCtype, const std::string& lang);

}  // namespace util
