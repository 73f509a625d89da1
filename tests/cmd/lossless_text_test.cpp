// Outside bytes into JSON: base64 against the standard's vectors, and both
// kinds of field surviving a dump and a parse.
#include "cmd/lossless_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_report_check.h"
#include "util/utf8.h"

namespace cmd {
namespace {

using namespace std::string_literals;

TEST(LosslessTextTest, Base64MatchesTheStandardsVectors) {
  // The inputs run through each length modulo three, so two, one and no padding signs all occur.
  // In the last vector the s suffix keeps the trailing NUL: a plain literal would end there and
  // encode two bytes, not three.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00"s, "//4A"},
  };
  for (const auto& [bytes, encoded] : vectors) EXPECT_EQ(Base64Encode(bytes), encoded);
}

TEST(LosslessTextTest, EveryByteComesBackAfterDumpAndParse) {
  std::string everyByte;
  for (int b = 0; b < 256; b++) everyByte += static_cast<char>(b);
  std::string everyAscii = everyByte.substr(0, 128);
  // The fifth text ends two bytes into a three-byte character, so it is not valid UTF-8 as a
  // whole.
  const std::vector<std::string> texts = {"",        "quotes \" and \\ backslash\n",   everyAscii,
                                          everyByte, "\xe2\x82\xac then cut \xe2\x82", "\xc3\xa9t\xc3\xa9"};
  for (const std::string& text : texts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    PutLossless(object, "stdout", text);
    const bool valid = util::IsValidUtf8(text);
    EXPECT_EQ(object["stdout"].is_string(), valid);
    // Asking a json object for an absent key through operator[] adds it as null. The dump
    // therefore holds both keys, one of them null, and LosslessField has to pick the one with
    // text.
    EXPECT_EQ(object["stdout_base64"].is_string(), !valid);
    const auto parsed = nlohmann::json::parse(object.dump());
    EXPECT_EQ(testsupport::LosslessField(parsed, "stdout"), text) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace cmd
