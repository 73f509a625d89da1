// Turning outside values (environment values, host names, flag values) into
// shell text that the shell reads back as exactly that value, and nothing more.
#pragma once

#include <string>
#include <string_view>

namespace util {

// True when every character of `value` is one the shell never treats
// specially: ASCII letters, digits and / . _ - + : @ , =
bool IsShellSafe(std::string_view value);

// `value` as one shell word: unchanged when it is non-empty and shell-safe,
// otherwise enclosed in single quotes with each ' written as '\''.
std::string ShellQuote(std::string_view value);

// As ShellQuote, for the word in command position, where a '=' would turn
// the word into a variable assignment: such a word is quoted as well.
std::string ShellQuoteCommandWord(std::string_view value);

// `value` for use between single quotes that the caller writes itself: each
// ' becomes '\'' (close, escaped quote, reopen); nothing else is special there.
std::string EscapeInsideSingleQuotes(std::string_view value);

}  // namespace util
