// Removal of white space around a message.
#pragma once

#include <string>
#include <string_view>

namespace hxlog {

// text without its leading and trailing white space: blank, tab, line feed,
// vertical tab, form feed, carriage return and the Unicode spaces (UTF-8).
std::string trimSpace(std::string_view text);

}  // namespace hxlog
