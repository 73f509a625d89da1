// Host names in range form, as cluster tools write them: names that share a
// prefix and end in a number fold into one item, "sdw[1-3,7]" for sdw1,
// sdw2, sdw3 and sdw7, zero padding kept ("sdw[01-12]"). Items are apart by
// commas, in byte order of their names; a name of any other shape is an item
// of its own, as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// names in range form. Every name comes back exactly once when the text is
// expanded (a name given twice, twice), and the same names give the same
// text in any order. Only the last number of a name folds (10.0.0.[1-3]),
// and only where a prefix has two names or more. Within the brackets a
// range whose two ends have the same number of digits stands for numbers
// of that many digits, zero-padded ("08-11" is 08, 09, 10, 11); other
// ranges for numbers without padding ("9-10"); so names whose digits are
// padded to different widths stay in different ranges. A number of more
// than 18 digits does not fold. The bytes [ ] , and \ of a name are
// written with a backslash before them, so that no name reads as a range;
// every other byte, a control character too, is written as it is.
std::string HostRanges(const std::vector<std::string_view>& names);

}  // namespace util
