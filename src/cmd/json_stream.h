// JSON written a piece at a time into a sink with a buffer of its own, laid
// out as the JSON library lays it out at an indent of two, and with no
// allocation: a signal handler can write a document too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cmd {

// Where the bytes go.
class ReportSink {
 public:
  ReportSink() = default;
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;
  virtual ~ReportSink() = default;

  void Put(std::string_view text);
  void Put(char c);
  // Writes out what is buffered. False once any write failed; Errnum then
  // says why.
  bool Flush();
  int Errnum() const { return errnum_; }

 protected:
  // Takes all of the bytes, or sets errnum_ and returns false.
  virtual bool emit(const char* data, std::size_t size) = 0;
  int errnum_ = 0;

 private:
  static constexpr std::size_t Capacity = 16384;
  char buffer_[Capacity] = {};
  std::size_t used_ = 0;
  bool failed_ = false;
};

// A sink that writes to a descriptor.
class DescriptorSink : public ReportSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}

 protected:
  bool emit(const char* data, std::size_t size) override;

 private:
  int fd_;
};

// A sink that keeps the whole text in memory (and so allocates).
class TextSink : public ReportSink {
 public:
  std::string text;

 protected:
  bool emit(const char* data, std::size_t size) override;
};

void PutJsonNumber(ReportSink& sink, std::int64_t value);
// Seconds to the millisecond, in the JSON library's shortest form: 2.5,
// 0.042, 3.0.
void PutJsonSeconds(ReportSink& sink, std::chrono::steady_clock::duration duration);
// A string, escaped as the JSON library escapes it: the quote, the
// backslash and the controls; every other byte as it is.
void PutJsonString(ReportSink& sink, std::string_view text);
// The bytes as a string in base64 (RFC 4648, section 4, with padding).
void PutJsonBase64(ReportSink& sink, std::string_view bytes);

// The members of one object, each on a line of its own at indent: the
// line's end after the one before, the indent, the key.
class JsonMembers {
 public:
  JsonMembers(ReportSink& sink, int indent) : sink_(sink), indent_(indent) {}
  // Starts the member key (key and suffix joined); its value goes next.
  ReportSink& Key(std::string_view key, std::string_view suffix = "");
  void Raw(std::string_view key, std::string_view value) { Key(key).Put(value); }
  void Number(std::string_view key, std::int64_t value) { PutJsonNumber(Key(key), value); }
  void Text(std::string_view key, std::string_view value) { PutJsonString(Key(key), value); }
  // A text and its sibling key_base64: valid UTF-8 as a string, anything
  // else as base64, the other one null.
  void Lossless(std::string_view key, std::string_view bytes);
  // The same, or both null for none.
  void LosslessOrNull(std::string_view key, std::optional<std::string_view> bytes);

 private:
  ReportSink& sink_;
  int indent_;
  bool first_ = true;
};

}  // namespace cmd
