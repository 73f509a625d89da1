// Outside bytes into JSON: which texts count as UTF-8, base64 against the
// standard's vectors, and both kinds of field surviving a dump and a parse.
#include "cmd/lossless_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_report_check.h"

namespace cmd {
namespace {

using namespace std::string_literals;

TEST(LosslessTextTest, Utf8IsWellFormedOrNot) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii, controls \t\r\n and NUL \0 too"s, true},
      {"\xc2\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // two, three and four bytes
      {"\xf4\x8f\xbf\xbf", true},                        // U+10FFFF, the last
      {"\xef\xbf\xbd", true},                            // U+FFFD itself
      {"\x80", false},                                   // a continuation alone
      {"\xc0\x80", false},                               // overlong NUL
      {"\xe0\x80\xaf", false},                           // overlong '/'
      {"\xf0\x80\x80\xaf", false},                       // overlong, four bytes
      {"\xed\xa0\x80", false},                           // a surrogate
      {"\xf4\x90\x80\x80", false},                       // past U+10FFFF
      {"\xe2\x82", false},                               // cut short at the end
      {"\xe2\x82x", false},                              // cut short inside
      {"\xf8\x88\x80\x80\x80", false},                   // five bytes
      {"\xff", false},
      {"ok\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(LosslessTextTest, Base64MatchesTheStandardsVectors) {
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
  const std::vector<std::string> texts = {"",        "quotes \" and \\ backslash\n",   everyAscii,
                                          everyByte, "\xe2\x82\xac then cut \xe2\x82", "\xc3\xa9t\xc3\xa9"};
  for (const std::string& text : texts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    PutLossless(object, "stdout", text);
    const bool valid = IsValidUtf8(text);
    EXPECT_EQ(object["stdout"].is_string(), valid);
    EXPECT_EQ(object["stdout_base64"].is_string(), !valid);
    const auto parsed = nlohmann::json::parse(object.dump());
    EXPECT_EQ(testsupport::LosslessField(parsed, "stdout"), text) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace cmd
