// How much of a text fits in so many columns of a terminal: a status line
// that is one column too wide wraps, and can then not be redrawn in place.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/locale_charset.h"

namespace util {

// The columns text takes, text as VisibleControls shows it for charset.
// It is read in the characters of the text it shows: a UTF-8 character
// with bytes shown as \xHH is one, and so is a byte shown so, or any other
// byte. On a UTF-8 terminal a character that is shown as itself takes one
// column, two when wide (CJK, most emoji); one a terminal may draw either
// way counts as the wider: a zero-width one (a combining accent) as one,
// one the table does not know as two. Otherwise (on an 8-bit terminal, a
// \xHH, a byte that is no UTF-8) each byte shown takes a column.
std::size_t TerminalColumns(std::string_view text, Charset charset = LocaleCharset());

// The longest start of text that takes at most columns columns, cut
// between whole characters as TerminalColumns reads them, never inside
// one.
std::string_view FitToColumns(std::string_view text, std::size_t columns, Charset charset = LocaleCharset());

}  // namespace util
