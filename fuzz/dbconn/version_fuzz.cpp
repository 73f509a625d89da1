// The server's version text and the version questions asked of it.
// Input: "<setting>|<comparison version>"; without '|' the whole input is both.
//
// Checked: the version found is the one the expression [0-9]+\.[0-9]+\.[0-9]+
// finds first; it is a piece of the setting and reads back as itself when
// printed as M.m.p; for every comparison text the program accepts, Before is the negation of AtLeast, Is implies
// AtLeast, and a version compares equal to itself and to its own major and major.minor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "dbconn/version.h"
#include "support/fuzz_support.h"
#include "util/semantic_version.h"

using fuzzing::check;

namespace {

bool validComparison(const std::string& version) { return static_cast<bool>(util::StringToSemVerRange("<" + version)); }

// What the scan must find: the leftmost longest match of the expression.
// std::regex recurses once per character: only short inputs are compared.
void checkAgainstExpression(const std::string& setting, const operating::Result<util::SemanticVersion>& parsed) {
  if (setting.size() > 4096) return;
  static const std::regex threeNumbers("[0-9]+\\.[0-9]+\\.[0-9]+");
  std::smatch match;
  if (!std::regex_search(setting, match, threeNumbers)) {
    check(!parsed, "no version without a three-part number");
    return;
  }
  auto expected = util::ParseSemanticVersion(match.str());
  check(static_cast<bool>(expected) == static_cast<bool>(parsed), "the same number is found");
  if (expected) {
    check(expected->Major == parsed->Major && expected->Minor == parsed->Minor && expected->Patch == parsed->Patch,
          "the same version is found");
  } else {
    check(expected.error().Message() == parsed.error().Message(), "the same number fails");
  }
}

void checkServerVersion(const std::string& setting, const std::string& comparison) {
  auto parsed = dbconn::ParseServerVersion(setting);
  checkAgainstExpression(setting, parsed);
  if (!parsed) return;
  check(parsed->Pre.empty() && parsed->Build.empty(), "a server version has only numbers");
  const std::string printed = fmt::format("{}.{}.{}", parsed->Major, parsed->Minor, parsed->Patch);
  check(setting.find(printed) != std::string::npos, "the version is a piece of the setting");
  auto again = dbconn::ParseServerVersion(printed);
  check(again && again->Major == parsed->Major && again->Minor == parsed->Minor && again->Patch == parsed->Patch,
        "a printed version parses back to itself");

  dbconn::HXDBVersion version;
  version.VersionString = setting;
  version.SemVer = *parsed;
  check(version.Is(printed) && version.AtLeast(printed) && !version.Before(printed), "a version is itself");
  // "==M" and "==M.m" need the next number up as their end, which the
  // largest 64-bit number has not: such a text forms no range.
  const std::string major = std::to_string(parsed->Major);
  const std::string minor = major + "." + std::to_string(parsed->Minor);
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  if (parsed->Major != largest) check(version.Is(major), "a version lies within its own major");
  if (parsed->Minor != largest) check(version.Is(minor), "a version lies within its own minor");

  if (validComparison(comparison)) {
    check(static_cast<bool>(util::StringToSemVerRange(">=" + comparison)),
          "Before and AtLeast accept the same versions");
    check(version.Before(comparison) == !version.AtLeast(comparison), "Before is not AtLeast");
    if (util::StringToSemVerRange("==" + comparison)) {
      check(!version.Is(comparison) || version.AtLeast(comparison), "Is implies AtLeast");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzzing::inputText(data, size));
  const std::size_t bar = input.find('|');
  const std::string setting = bar == std::string::npos ? input : input.substr(0, bar);
  const std::string comparison = bar == std::string::npos ? input : input.substr(bar + 1);

  checkServerVersion(setting, comparison);
  (void)util::StringToSemVerRange(input);
  return 0;
}
