// Removal of white space around a text: blank, tab, line feed, vertical
// tab, form feed, carriage return and the Unicode spaces (UTF-8).
#pragma once

#include <string_view>

namespace util {

// text without its leading and trailing white space; a view into text.
std::string_view TrimSpace(std::string_view text);

// text without its trailing white space; a view into text.
std::string_view TrimTrailingSpace(std::string_view text);

}  // namespace util
