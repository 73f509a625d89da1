#include "util/visible_controls.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {

namespace {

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
    const Utf8Character character = DecodeUtf8(text, at);
    if (charset == Charset::EightBit || !character.valid) {
      addSingleByte(shown, byte);
      ++at;
      continue;
    }
    // A C1 control encoded in UTF-8: both of its bytes are shown.
    if (character.code <= 0x9f) {
      showByte(shown, byte);
      showByte(shown, static_cast<unsigned char>(text[at + 1]));
    } else {
      shown.append(text.substr(at, character.length));
    }
    at += character.length;
  }
  return shown;
}

}  // namespace util
