// How much of a text fits in so many columns of a UTF-8 terminal: a status
// line that is one column too wide wraps, and can then not be redrawn in
// place.
#pragma once

#include <cstddef>
#include <string_view>

namespace cluster {

// The columns text takes: one for each ASCII character, two for a wide one
// (CJK, most emoji). A character a terminal may draw either way counts as
// the wider: a zero-width one (a combining accent) as one, one the table
// does not know as two, and a byte that is not UTF-8 as one.
std::size_t TerminalColumns(std::string_view text);

// The longest start of text that takes at most columns columns, cut
// between whole characters, never inside one.
std::string_view FitToColumns(std::string_view text, std::size_t columns);

}  // namespace cluster
