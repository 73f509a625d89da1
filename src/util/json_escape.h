// Writing outside text into a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The contents of a JSON string (without the enclosing quotes) that decodes
// to `value`: " and \ are escaped, control characters written as escapes;
// every other byte, UTF-8 included, is kept as it is.
std::string JsonEscape(std::string_view value);

}  // namespace util
