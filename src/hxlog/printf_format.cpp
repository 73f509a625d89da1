#include <cstring>

#include "hxlog/logger.h"

namespace hxlog {

std::string printfFormat(const std::string& format, const std::vector<char>& conversions) {
  std::string out;
  out.reserve(format.size());
  std::size_t argument = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    out += format[i];
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += format[++i];
      continue;
    }
    // Flags, width, precision and length come before the conversion letter;
    // a '*' takes an argument of its own.
    std::size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.*hlLqjzt", format[j]) != nullptr) {
      if (format[j] == '*') ++argument;
      out += format[j++];
    }
    if (j < format.size()) {
      char conversion = format[j];
      if (conversion == 'v') conversion = argument < conversions.size() ? conversions[argument] : 's';
      out += conversion;
      ++argument;
    }
    i = j;
  }
  return out;
}

}  // namespace hxlog
