#include "cluster/terminal_columns.h"

#include <locale.h>
#include <wchar.h>

#include <cstdint>

namespace cluster {

namespace {

// One character of text: its code point (or none when the bytes are not
// UTF-8) and how many bytes it takes.
struct Decoded {
  std::uint32_t code;
  bool valid;
  std::size_t length;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// A byte that starts no valid sequence is a character of its own.
Decoded decodeAt(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  if (first < 0x80) return {first, true, 1};
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, code = first & 0x1fu, least = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, code = first & 0x0fu, least = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, code = first & 0x07u, least = 0x10000;
  } else {
    return {0, false, 1};
  }
  if (at + length > text.size()) return {0, false, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0u) != 0x80) return {0, false, 1};
    code = code << 6 | (byte(at + i) & 0x3fu);
  }
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0, false, 1};
  return {code, true, length};
}

// The C library's table of character widths, read through a UTF-8 locale
// of this thread alone, so that nothing else the program writes changes;
// none when the system has no such locale.
locale_t utf8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::size_t columnsOf(const Decoded& character) {
  if (!character.valid) return 1;  // a terminal shows a replacement mark
  if (character.code < 0x80) return 1;
  locale_t locale = utf8Locale();
  if (locale == static_cast<locale_t>(nullptr)) return 2;
  locale_t previous = ::uselocale(locale);
  int width = ::wcwidth(static_cast<wchar_t>(character.code));
  ::uselocale(previous);
  if (width == 1 || width == 2) return static_cast<std::size_t>(width);
  return width == 0 ? 1 : 2;
}

}  // namespace

std::size_t TerminalColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    Decoded character = decodeAt(text, at);
    columns += columnsOf(character);
    at += character.length;
  }
  return columns;
}

std::string_view FitToColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    Decoded character = decodeAt(text, at);
    std::size_t width = columnsOf(character);
    if (used + width > columns) break;
    used += width;
    at += character.length;
  }
  return text.substr(0, at);
}

}  // namespace cluster
