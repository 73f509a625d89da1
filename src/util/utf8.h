// UTF-8 read strictly, the one way every layer reads it: no overlong forms,
// no surrogates, nothing past U+10FFFF, no sequence cut short. A byte that
// starts no such sequence is a character of its own, and not a valid one.
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

struct Utf8Character {
  char32_t code;       // the code point; 0 when not valid
  bool valid;          // whether the bytes are well-formed UTF-8
  std::size_t length;  // the bytes it takes: 1 to 4, and 1 when not valid
};

// The character that starts at text[at]; at must lie inside text.
Utf8Character DecodeUtf8(std::string_view text, std::size_t at);

// Whether all of text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace util
