/*
 * Values pass through an allow-list: a non-empty word made up of safe characters stays bare, and
 * anything else is escaped and wrapped in single quotes.
 */
#include "util/shell_quote.h"

namespace util {

namespace {

bool isSafeCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/':
    case '.':
    case '_':
    case '-':
    case '+':
    case ':':
    case '@':
    case ',':
    case '=':
      return true;
    default:
      return false;
  }
}

std::string singleQuoted(std::string_view value) { return "'" + EscapeInsideSingleQuotes(value) + "'"; }

}  // namespace

bool IsShellSafe(std::string_view value) {
  for (char c : value) {
    if (!isSafeCharacter(c)) return false;
  }
  return true;
}

std::string ShellQuote(std::string_view value) {
  // IsShellSafe accepts an empty value, but bare it would vanish from the command line, so it
  // becomes ''.
  if (!value.empty() && IsShellSafe(value)) return std::string(value);
  return singleQuoted(value);
}

std::string ShellQuoteCommandWord(std::string_view value) {
  // '=' counts as safe, so ShellQuote alone would leave A=b bare.
  if (value.find('=') != std::string_view::npos) return singleQuoted(value);
  return ShellQuote(value);
}

std::string EscapeInsideSingleQuotes(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\'') {
      // Thus it's becomes it'\''s.
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace util
