// The text helpers on outside bytes. Input: any bytes.
//
// Checked: the UTF-8 reader takes every byte once and accepts only the one
// shortest form of each character; a trim is a piece of the text and a
// second trim changes nothing; what VisibleControls shows holds no control
// byte that a terminal of its charset would act on; a start cut to fit so
// many columns takes no more than those, and is cut between the very
// characters the whole text is counted in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fuzz_support.h"
#include "util/terminal_columns.h"
#include "util/trim_space.h"
#include "util/utf8.h"
#include "util/visible_controls.h"

using fuzzing::check;

namespace {

std::string encode(char32_t code) {
  std::string bytes;
  auto put = [&](unsigned value) { bytes += static_cast<char>(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xc0 | code >> 6), put(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    put(0xe0 | code >> 12), put(0x80 | (code >> 6 & 0x3f)), put(0x80 | (code & 0x3f));
  } else {
    put(0xf0 | code >> 18), put(0x80 | (code >> 12 & 0x3f)), put(0x80 | (code >> 6 & 0x3f)), put(0x80 | (code & 0x3f));
  }
  return bytes;
}

void checkReader(std::string_view text) {
  bool allValid = true;
  for (std::size_t at = 0; at < text.size();) {
    const util::Utf8Character character = util::DecodeUtf8(text, at);
    check(character.length >= 1 && character.length <= text.size() - at, "a character lies inside the text");
    if (character.valid) {
      check(encode(character.code) == text.substr(at, character.length), "only the shortest form is read");
      check(character.code < 0xd800 || (character.code > 0xdfff && character.code <= 0x10ffff), "no surrogate");
    } else {
      check(character.length == 1, "a byte that is no UTF-8 stands alone");
      allValid = false;
    }
    at += character.length;
  }
  check(util::IsValidUtf8(text) == allValid, "a text is valid when all its characters are");
}

void checkTrim(std::string_view text) {
  const std::string_view both = util::TrimSpace(text);
  const std::string_view trailing = util::TrimTrailingSpace(text);
  check(both.data() >= text.data() && both.data() + both.size() <= text.data() + text.size(), "a trim is a piece");
  check(trailing.data() == text.data() && trailing.size() <= text.size(), "the end-only trim keeps the start");
  check(util::TrimSpace(both) == both && util::TrimTrailingSpace(trailing) == trailing, "a trim is done once");
  if (!both.empty()) check(both.data() + both.size() == trailing.data() + trailing.size(), "both trims end alike");
}

void checkShown(std::string_view text, util::Charset charset) {
  const std::string shown = util::VisibleControls(text, charset);
  for (std::size_t at = 0; at < shown.size(); ++at) {
    const auto byte = static_cast<unsigned char>(shown[at]);
    const bool endsLine = byte == '\r' && (at + 1 == shown.size() || shown[at + 1] == '\n');
    check(byte >= 0x20 || byte == '\n' || byte == '\t' || endsLine, "no C0 control is left");
    check(byte != 0x7f, "no DEL is left");
    if (charset == util::Charset::EightBit) check(byte < 0x80 || byte > 0x9f, "no C1 byte is left");
  }
  if (charset == util::Charset::Utf8) {
    for (std::size_t at = 0; at < shown.size();) {
      const util::Utf8Character character = util::DecodeUtf8(shown, at);
      const char32_t code = character.valid ? character.code : static_cast<unsigned char>(shown[at]);
      check(code < 0x80 || code > 0x9f, "no C1 control is left, lone or encoded");
      at += character.length;
    }
  }

  const std::size_t whole = util::TerminalColumns(shown, charset);
  for (std::size_t columns : {std::size_t{0}, std::size_t{1}, std::size_t{5}, whole / 2, whole}) {
    const std::string_view fits = util::FitToColumns(shown, columns, charset);
    check(std::string_view(shown).starts_with(fits), "the cut is a start of the text");
    const std::size_t used = util::TerminalColumns(fits, charset);
    check(used <= columns, "the cut fits");
    check(used + util::TerminalColumns(std::string_view(shown).substr(fits.size()), charset) == whole,
          "the cut falls between whole characters");
  }
  check(util::FitToColumns(shown, whole, charset).size() == shown.size(), "all of it fits in its own columns");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzing::inputText(data, size);
  checkReader(input);
  checkTrim(input);
  checkShown(input, util::Charset::Utf8);
  checkShown(input, util::Charset::EightBit);
  return 0;
}
