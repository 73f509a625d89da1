/*
 * Trims white space from UTF-8 text by moving two ends inward, one whole sequence at a time, and
 * returns a view into the caller's buffer, which must outlive it. The front end finds a sequence's
 * length from its lead byte, the back end by stepping over continuation bytes; both then ask
 * decode and isSpace. Malformed bytes decode to U+FFFD, which is no space, so trimming stops there
 * and keeps them.
 */
#include "hxlog/trim_space.h"

#include <cstdint>

namespace hxlog {

namespace {

bool isSpace(char32_t c) {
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

// The code point of the UTF-8 sequence at text[at, at+length); U+FFFD when
// it is not well formed.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  std::size_t expected = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
  if (expected == 0 || expected != length) return 0xFFFD;
  if (length == 1) return lead;
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E3
  // 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return c;
}

// A byte that cannot lead a sequence counts as length 1; decode then rejects it.
std::size_t sequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
}

// Where the white space that ends text[begin, text.size()) starts.
std::size_t trailingSpaceStart(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!isSpace(decode(text, start, end - start))) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
    // The length test comes first, so that decode never reads past the end of a truncated
    // sequence.
    if (begin + length > text.size() || !isSpace(decode(text, begin, length))) break;
    begin += length;
  }
  // The backward scan stops at begin, so text of nothing but white space gives an empty view.
  return text.substr(begin, trailingSpaceStart(text, begin) - begin);
}

std::string_view TrimTrailingSpace(std::string_view text) { return text.substr(0, trailingSpaceStart(text, 0)); }

}  // namespace hxlog
