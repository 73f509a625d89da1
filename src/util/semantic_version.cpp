/*
 * Parses semantic versions, orders them, and tests them against ranges such as ">=1.2". Both
 * parsers cut their text into views with split and check each number with parseNumber; the first
 * bad piece ends the parse with an error. ComparePrecedence holds the ordering rules, and Contains
 * rests on it alone, so a change to the order also changes which versions a range admits.
 */
#include "util/semantic_version.h"

#include <charconv>
#include <limits>
#include <optional>

namespace util {

namespace {

using operating::Error;
using operating::Result;

bool isDigits(std::string_view text) {
  // Empty text is refused here, which is how "1..2" fails: its middle piece is empty.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isIdentifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

// A version number: digits only, no leading zero except "0" itself, within
// 64 bits unsigned.
Result<std::uint64_t> parseNumber(std::string_view text, std::string_view part, std::string_view whole) {
  const std::string context =
      "version \"" + std::string(whole) + "\": " + std::string(part) + " number \"" + std::string(text) + "\"";
  if (!isDigits(text)) return Error(context + " is not a decimal number");
  if (text.size() > 1 && text.front() == '0') return Error(context + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is known to be digits by now, so what fails here is a value too large, from
  // 18446744073709551616 upwards.
  if (error != std::errc() || end != text.data() + text.size()) {
    return Error(context + " is out of range");
  }
  return value;
}

// Gives one piece more than there are separators, empty ones included: "1..2" gives "1", "" and
// "2", and empty text gives one empty piece. The pieces point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// numericStrict is set for pre-release identifiers and not for build ones, so "1.0.0-01" is
// refused while "1.0.0+01" is accepted. The identifiers are copied, so the result does not depend
// on text staying alive.
Result<std::vector<std::string>> parseIdentifiers(std::string_view text, bool numericStrict, std::string_view whole) {
  std::vector<std::string> identifiers;
  for (std::string_view identifier : split(text, '.')) {
    if (!isIdentifier(identifier)) {
      return Error("version \"" + std::string(whole) + "\": invalid identifier \"" + std::string(identifier) + "\"");
    }
    if (numericStrict && isDigits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
      return Error("version \"" + std::string(whole) + "\": pre-release identifier \"" + std::string(identifier) +
                   "\" has a leading zero");
    }
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

int compareNumbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers rank below alphanumeric ones and compare as numbers;
// the others compare as ASCII text.
int compareIdentifiers(const std::string& a, const std::string& b) {
  const bool numericA = isDigits(a);
  const bool numericB = isDigits(b);
  if (numericA && numericB) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10", which a
    // plain text comparison would reverse. Nothing is converted, so identifiers beyond 64 bits
    // compare correctly too. This relies on the leading zero check in parseIdentifiers.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (numericA != numericB) return numericA ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

// Gives -1, 0 or 1. Build identifiers are not looked at, so "1.0.0+a" and "1.0.0+b" compare as
// equal.
int ComparePrecedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (int c = compareNumbers(a.Major, b.Major)) return c;
  if (int c = compareNumbers(a.Minor, b.Minor)) return c;
  if (int c = compareNumbers(a.Patch, b.Patch)) return c;
  // A pre-release ranks below the same numbers without one.
  if (a.Pre.empty() || b.Pre.empty()) return a.Pre.empty() == b.Pre.empty() ? 0 : (a.Pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.Pre.size() && i < b.Pre.size(); ++i) {
    if (int c = compareIdentifiers(a.Pre[i], b.Pre[i])) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  return compareNumbers(a.Pre.size(), b.Pre.size());
}

Result<SemanticVersion> ParseSemanticVersion(std::string_view text) {
  std::string_view rest = text;
  std::string_view build;
  std::string_view pre;
  bool hasBuild = false;
  bool hasPre = false;
  // The build part must be cut off first because it may contain a dash: in "1.0.0+a-b", looking
  // for the dash first would split inside the build.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    hasBuild = true;
  }
  // Only the first dash separates, so "1.0.0-x-y" has the pre-release "x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    hasPre = true;
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3) {
    return Error("version \"" + std::string(text) + "\" is not of the form major.minor.patch");
  }
  SemanticVersion version;
  static constexpr std::string_view parts[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&version.Major, &version.Minor, &version.Patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parseNumber(numbers[i], parts[i], text);
    if (!number) return number.error();
    *fields[i] = *number;
  }
  // The flag, not the text, decides: "1.0.0-" has an empty pre-release, which parseIdentifiers
  // refuses, whereas "1.0.0" skips this step.
  if (hasPre) {
    auto identifiers = parseIdentifiers(pre, true, text);
    if (!identifiers) return identifiers.error();
    version.Pre = std::move(*identifiers);
  }
  if (hasBuild) {
    auto identifiers = parseIdentifiers(build, false, text);
    if (!identifiers) return identifiers.error();
    version.Build = std::move(*identifiers);
  }
  return version;
}

// Pre-releases follow plain precedence, so "<2.0.0" contains 2.0.0-rc.1.
bool SemVerRange::Contains(const SemanticVersion& version) const {
  switch (Test) {
    case Kind::Below:
      return ComparePrecedence(version, From) < 0;
    case Kind::AtLeast:
      return ComparePrecedence(version, From) >= 0;
    case Kind::Within:
      // The upper end is excluded.
      return ComparePrecedence(version, From) >= 0 && ComparePrecedence(version, To) < 0;
    case Kind::Exactly:
      return ComparePrecedence(version, From) == 0;
  }
  return false;
}

Result<SemVerRange> StringToSemVerRange(std::string_view text) {
  // Each failure below gives this one error with the caller's own text, without parseNumber's
  // detail or the ".x" added to full.
  const Error invalid("invalid version range \"" + std::string(text) + "\"");
  std::string full(text);
  // A version of one or two numbers stands for every value of the rest.
  if (split(full, '.').size() < 3) full += ".x";

  std::string_view body = full;
  SemVerRange range;
  if (body.starts_with(">=")) {
    range.Test = SemVerRange::Kind::AtLeast;
    body.remove_prefix(2);
  } else if (body.starts_with("==")) {
    range.Test = SemVerRange::Kind::Exactly;
    body.remove_prefix(2);
  } else if (body.starts_with("<") && !body.starts_with("<=")) {
    // "<=" is excluded above and so ends as invalid, as does a text without an operator.
    range.Test = SemVerRange::Kind::Below;
    body.remove_prefix(1);
  } else {
    return invalid;
  }

  // M.x, M.m.x or M.m.p.
  const auto pieces = split(body, '.');
  // After the ".x" was added, ">=1" arrives as "1" and "x", and ">=1.2" as "1", "2" and "x". A
  // pre-release cannot pass: "3-rc" fails as a number.
  if (pieces.size() < 2 || pieces.size() > 3 || (pieces.size() == 2 && pieces[1] != "x")) return invalid;
  std::size_t numbers = pieces.size() == 2 ? 1 : (pieces[2] == "x" ? 2 : 3);
  // "1.x.x" counts as one number. "1.x.3" keeps a count of three and fails when "x" is parsed.
  if (numbers == 2 && pieces[1] == "x") numbers = 1;
  std::uint64_t* fields[] = {&range.From.Major, &range.From.Minor, &range.From.Patch};
  for (std::size_t i = 0; i < numbers; ++i) {
    auto number = parseNumber(pieces[i], "range", text);
    if (!number) return invalid;
    *fields[i] = *number;
  }
  // An incomplete "==" becomes a half-open range: "==1.2" runs from 1.2 to below 1.3, and "==1"
  // from 1 to below 2. "==1.2.3" stays an exact test.
  if (range.Test == SemVerRange::Kind::Exactly && numbers < 3) {
    range.Test = SemVerRange::Kind::Within;
    range.To = range.From;
    std::uint64_t& bumped = numbers == 1 ? range.To.Major : range.To.Minor;
    // Adding one to the largest value would wrap to 0 and put the upper end below the lower one.
    if (bumped == std::numeric_limits<std::uint64_t>::max()) return invalid;
    ++bumped;
  }
  return range;
}

}  // namespace util
