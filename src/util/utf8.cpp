/*
 * The first byte sets a sequence's length and least code, the following bytes add six bits each,
 * and validation walks a text by the decoded lengths.
 */
#include "util/utf8.h"

namespace util {

Utf8Character DecodeUtf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {first, true, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  // 0xc0 and 0xc1 could only start overlong forms.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, code = first & 0x1fu, least = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, code = first & 0x0fu, least = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, code = first & 0x07u, least = 0x10000;
  } else {
    return {0, false, 1};
  }
  if (length > text.size() - at) return {0, false, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0u) != 0x80) return {0, false, 1};
    code = code << 6 | (byte(at + i) & 0x3fu);
  }
  // The bytes e0 80 80 get this far with code 0, below 0x800, and ed a0 80 with 0xd800, a
  // surrogate; both are refused.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, false, 1};
  return {code, true, length};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = DecodeUtf8(text, at);
    if (!character.valid) return false;
    at += character.length;
  }
  return true;
}

}  // namespace util
