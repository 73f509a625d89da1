// Quoting outside values for the shell. Input: the value (without NUL bytes,
// which no shell string can hold).
//
// Checked: ShellQuote gives one word that reads back as the value, and keeps
// a non-empty shell-safe value as it is; ShellQuoteCommandWord does the same
// and is never read as a variable assignment; EscapeInsideSingleQuotes
// between single quotes reads back as the value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/fuzz_support.h"
#include "support/shell_words.h"
#include "util/shell_quote.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string value(fuzzing::inputText(data, size));
  std::erase(value, '\0');

  const std::string quoted = util::ShellQuote(value);
  const auto word = fuzzing::readOneWord(quoted);
  check(word && word->value == value, "ShellQuote reads back as the value");
  if (!value.empty() && util::IsShellSafe(value)) check(quoted == value, "a safe value is kept as it is");
  if (!util::IsShellSafe(value)) check(quoted != value, "an unsafe value is quoted");

  const std::string commandWord = util::ShellQuoteCommandWord(value);
  const auto first = fuzzing::readOneWord(commandWord);
  check(first && first->value == value, "ShellQuoteCommandWord reads back as the value");
  check(!first->assignment, "the command word is no assignment");

  const auto inside = fuzzing::readOneWord("'" + util::EscapeInsideSingleQuotes(value) + "'");
  check(inside && inside->value == value, "EscapeInsideSingleQuotes reads back as the value");
  return 0;
}
