/*
 * Writes JSON piece by piece through a fixed buffer: the PutJson functions and JsonMembers push
 * bytes into a ReportSink, which hands them on to emit, a descriptor write or a string append. A
 * caller has to end with Flush, since the last bytes wait in the buffer until then. The first
 * failed emit sticks, and later output is dropped. JsonMembers writes members only; the braces
 * around them are left to its caller.
 */
#include "cmd/json_stream.h"

#include <algorithm>
#include <cstring>

#include "cmd/lossless_text.h"
#include "operating/streams.h"
#include "util/utf8.h"

namespace cmd {

void ReportSink::Put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == Capacity) Flush();
    // A text may exceed the room left: with 16000 bytes used, 1000 more go in as 384, a flush,
    // then 616.
    const std::size_t room = std::min(Capacity - used_, text.size());
    std::memcpy(buffer_ + used_, text.data(), room);
    used_ += room;
    text.remove_prefix(room);
  }
}

void ReportSink::Put(char c) {
  if (used_ == Capacity) Flush();
  buffer_[used_++] = c;
}

bool ReportSink::Flush() {
  // After a failure the rest is dropped: the writer reports the first one.
  if (!failed_ && used_ > 0 && !emit(buffer_, used_)) failed_ = true;
  // Emptied even after a failure, so that Put finds room again and its loop ends.
  used_ = 0;
  return !failed_;
}

bool DescriptorSink::emit(const char* data, std::size_t size) {
  // Flush does not call emit again after a failure, so the first error number is kept.
  errnum_ = operating::WriteAll(fd_, data, size);
  return errnum_ == 0;
}

bool TextSink::emit(const char* data, std::size_t size) {
  text.append(data, size);
  return true;
}

void PutJsonNumber(ReportSink& sink, std::int64_t value) {
  // Filled from the end, lowest digit first. The longest value takes 19 digits and a sign.
  char digits[24];
  std::size_t at = sizeof digits;
  const bool negative = value < 0;
  // Negated as unsigned, because the lowest int64 has no positive counterpart and negating it as
  // signed would overflow.
  auto rest = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The body runs once even for zero, which gives "0".
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) digits[--at] = '-';
  sink.Put(std::string_view(digits + at, sizeof digits - at));
}

// Seconds to the millisecond, which is all a wall-clock reader needs, in
// the JSON library's shortest form: 2.5, 0.042, 3.0.
void PutJsonSeconds(ReportSink& sink, std::chrono::steady_clock::duration duration) {
  const std::int64_t millis = std::chrono::round<std::chrono::milliseconds>(duration).count();
  PutJsonNumber(sink, millis / 1000);
  sink.Put('.');
  std::int64_t fraction = millis % 1000;
  int digits = 3;
  // Drops trailing zeros but keeps one digit: 2500 ms has fraction 500, which shrinks to 5 and
  // gives 2.5, while 3000 ms gives 3.0.
  while (digits > 1 && fraction % 10 == 0) {
    fraction /= 10;
    digits--;
  }
  char text[3];
  // Filling all the remaining places keeps leading zeros: 42 ms is written as 042 after the point.
  for (int i = digits - 1; i >= 0; i--) {
    text[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  sink.Put(std::string_view(text, static_cast<std::size_t>(digits)));
}

// As the JSON library escapes a string: the quote, the backslash and the
// controls, every other byte as it is.
void PutJsonString(ReportSink& sink, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  sink.Put('"');
  for (char c : text) {
    switch (c) {
      case '"':
        sink.Put("\\\"");
        break;
      case '\\':
        sink.Put("\\\\");
        break;
      case '\b':
        sink.Put("\\b");
        break;
      case '\f':
        sink.Put("\\f");
        break;
      case '\n':
        sink.Put("\\n");
        break;
      case '\r':
        sink.Put("\\r");
        break;
      case '\t':
        sink.Put("\\t");
        break;
      default: {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
          sink.Put(std::string_view(escape, sizeof escape));
        } else {
          sink.Put(c);
        }
      }
    }
  }
  sink.Put('"');
}

// The standard base64 alphabet with padding (RFC 4648, section 4).
void PutJsonBase64(ReportSink& sink, std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  sink.Put('"');
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; k++) {
      // Missing bytes count as zero and their places become '='. A lone "M" (0x4d) gives the group
      // 0x4d0000, hence "TQ==".
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    const char quad[] = {alphabet[group >> 18 & 0x3f], alphabet[group >> 12 & 0x3f],
                         n > 1 ? alphabet[group >> 6 & 0x3f] : '=', n > 2 ? alphabet[group & 0x3f] : '='};
    sink.Put(std::string_view(quad, sizeof quad));
  }
  sink.Put('"');
}

ReportSink& JsonMembers::Key(std::string_view key, std::string_view suffix) {
  // The comma is written ahead of the next member, so the last one carries none and need not be
  // known in advance.
  sink_.Put(first_ ? "\n" : ",\n");
  first_ = false;
  for (int i = 0; i < indent_; i++) sink_.Put(' ');
  sink_.Put('"');
  sink_.Put(key);
  sink_.Put(suffix);
  sink_.Put("\": ");
  return sink_;
}

void JsonMembers::Lossless(std::string_view key, std::string_view bytes) {
  // Checked once, so that exactly one of the two members holds the bytes and the other is null.
  const bool text = util::IsValidUtf8(bytes);
  if (text) {
    Text(key, bytes);
  } else {
    Raw(key, "null");
  }
  ReportSink& sibling = Key(key, "_base64");
  if (text) {
    sibling.Put("null");
  } else {
    PutJsonBase64(sibling, bytes);
  }
}

void JsonMembers::LosslessOrNull(std::string_view key, std::optional<std::string_view> bytes) {
  if (bytes) {
    Lossless(key, *bytes);
    return;
  }
  Raw(key, "null");
  Key(key, "_base64").Put("null");
}

}  // namespace cmd
