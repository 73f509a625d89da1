/*
 * Builds the escaped text in one pass over the bytes, with short escapes where JSON has them.
 */
#include "util/json_escape.h"

#include <fmt/format.h>

namespace util {

std::string JsonEscape(std::string_view value) {
  std::string escaped;
  // A lower bound, since each byte yields at least one.
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        // Without the cast, where char is signed, a UTF-8 byte such as 0xc3 would be negative and
        // pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

}  // namespace util
