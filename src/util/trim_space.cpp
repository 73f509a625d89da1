#include "util/trim_space.h"

#include "util/utf8.h"

namespace util {

namespace {

// A byte that is no UTF-8 is no space, nor an overlong form of one.
bool isSpace(const Utf8Character& character) {
  if (!character.valid) return false;
  const char32_t c = character.code;
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Where the white space that ends text[begin, text.size()) starts: after
// the last character that is none. Read forwards, since UTF-8 is only read
// strictly from the start of a character.
std::size_t trailingSpaceStart(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Utf8Character character = DecodeUtf8(text, at);
    at += character.length;
    if (!isSpace(character)) end = at;
  }
  return end;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Character character = DecodeUtf8(text, begin);
    if (!isSpace(character)) break;
    begin += character.length;
  }
  return text.substr(begin, trailingSpaceStart(text, begin) - begin);
}

std::string_view TrimTrailingSpace(std::string_view text) { return text.substr(0, trailingSpaceStart(text, 0)); }

}  // namespace util
