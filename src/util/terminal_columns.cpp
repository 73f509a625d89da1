#include "util/terminal_columns.h"

#include <locale.h>
#include <wchar.h>

#include <string>

#include "util/utf8.h"

namespace util {

namespace {

// One byte of the text VisibleControls showed: itself, or \xHH (lower-case
// hex, as VisibleControls writes it) for the byte it stands for.
struct ShownByte {
  unsigned char value;
  std::size_t length;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

ShownByte shownByteAt(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "\\x" && text.size() - at >= 4) {
    const int high = hexDigit(text[at + 2]);
    const int low = hexDigit(text[at + 3]);
    if (high >= 0 && low >= 0) return {static_cast<unsigned char>(high << 4 | low), 4};
  }
  return {static_cast<unsigned char>(text[at]), 1};
}

// One character of the shown text: the bytes it takes there, and whether
// they are its UTF-8 form as it is (none of them shown as \xHH).
struct ShownCharacter {
  Utf8Character character;
  std::size_t length;
  bool asItIs;
};

// The character at text[at]: the UTF-8 character that its bytes form,
// read back from \xHH where VisibleControls showed some of them, or the
// one shown byte there when they form none.
ShownCharacter shownCharacterAt(std::string_view text, std::size_t at) {
  const ShownByte first = shownByteAt(text, at);
  std::string bytes(1, static_cast<char>(first.value));
  std::size_t length = first.length;
  const std::size_t expected = first.value >= 0xf0 ? 4 : first.value >= 0xe0 ? 3 : first.value >= 0xc0 ? 2 : 1;
  while (bytes.size() < expected && at + length < text.size()) {
    const ShownByte next = shownByteAt(text, at + length);
    bytes += static_cast<char>(next.value);
    length += next.length;
  }
  const Utf8Character character = DecodeUtf8(bytes, 0);
  if (!character.valid || character.length != bytes.size()) {
    return {{0, false, 1}, first.length, first.length == 1};
  }
  return {character, length, length == bytes.size()};
}

// The C library's table of character widths, read through a UTF-8 locale
// of this thread alone, so that nothing else the program writes changes;
// none when the system has no such locale.
locale_t utf8Locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::size_t columnsOf(const ShownCharacter& shown, Charset charset) {
  if (charset == Charset::EightBit || !shown.asItIs || !shown.character.valid) return shown.length;
  if (shown.character.code < 0x80) return 1;
  locale_t locale = utf8Locale();
  if (locale == static_cast<locale_t>(nullptr)) return 2;
  locale_t previous = ::uselocale(locale);
  int width = ::wcwidth(static_cast<wchar_t>(shown.character.code));
  ::uselocale(previous);
  if (width == 1 || width == 2) return static_cast<std::size_t>(width);
  return width == 0 ? 1 : 2;
}

}  // namespace

std::size_t TerminalColumns(std::string_view text, Charset charset) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const ShownCharacter shown = shownCharacterAt(text, at);
    columns += columnsOf(shown, charset);
    at += shown.length;
  }
  return columns;
}

std::string_view FitToColumns(std::string_view text, std::size_t columns, Charset charset) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const ShownCharacter shown = shownCharacterAt(text, at);
    const std::size_t width = columnsOf(shown, charset);
    if (used + width > columns) break;
    used += width;
    at += shown.length;
  }
  return text.substr(0, at);
}

}  // namespace util
