// Host output and catalogue host names may hold any byte. Written raw to a
// terminal, a control character acts instead of being read: it retitles the
// window, moves the cursor, erases the line. What reaches a terminal shows
// each such byte instead, as \x and two lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

#include "util/locale_charset.h"

namespace util {

// text with every control character shown as \xHH: the C0 controls but line
// feed and tab, DEL, and the C1 controls. In UTF-8 these are a lone byte
// 0x80-0x9f and their UTF-8 encoding (each of its two bytes shown); on an
// 8-bit terminal they are every byte 0x80-0x9f, inside UTF-8 sequences
// too. A carriage return right before a line feed, or at the end of the
// text (where the line ends), stays as it is: it only ends the line, as ssh
// ends its own. Everything else, printable UTF-8 and other bytes alike, is
// unchanged.
std::string VisibleControls(std::string_view text, Charset charset = LocaleCharset());

}  // namespace util
