#include "hxlog/visible_controls.h"

#include <fmt/format.h>

namespace hxlog {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there does not begin one.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

void showByte(std::string& shown, unsigned char byte) { shown += fmt::format("\\x{:02x}", byte); }

// A byte 0x80-0xff read as a character of its own: in the C1 range it is
// a control of an 8-bit terminal (0x9b its CSI).
void addSingleByte(std::string& shown, unsigned char byte) {
  if (byte <= 0x9f) {
    showByte(shown, byte);
  } else {
    shown += static_cast<char>(byte);
  }
}

}  // namespace

std::string VisibleControls(std::string_view text, Charset charset) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      const bool endsLine = byte == '\r' && (at + 1 == text.size() || text[at + 1] == '\n');
      if ((byte < 0x20 && byte != '\n' && byte != '\t' && !endsLine) || byte == 0x7f) {
        showByte(shown, byte);
      } else {
        shown += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    // On an 8-bit terminal every byte is a character; in UTF-8, a byte
    // outside a sequence is taken alone.
    const std::size_t length = charset == Charset::Utf8 ? sequenceLength(text, at) : 0;
    if (length == 0) {
      addSingleByte(shown, byte);
      ++at;
      continue;
    }
    if (byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
      showByte(shown, byte);
      showByte(shown, static_cast<unsigned char>(text[at + 1]));
    } else {
      shown.append(text.substr(at, length));
    }
    at += length;
  }
  return shown;
}

}  // namespace hxlog
