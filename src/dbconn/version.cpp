#include "dbconn/version.h"

#include <array>
#include <optional>
#include <string_view>

#include "dbconn/dbconn.h"
#include "dbconn/row_binding.h"
#include "hxlog/logger.h"

namespace dbconn {

template <>
struct RowBinding<HXDBVersion> {
  static constexpr std::array Fields = {Field<HXDBVersion>{"VersionString", &HXDBVersion::VersionString}};
};

namespace {

bool inRange(const util::SemanticVersion& version, const std::string& comparison) {
  auto range = util::StringToSemVerRange(comparison);
  if (!range) hxlog::Fatal(range.error(), "");
  return range->Contains(version);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits at `at` (at itself when there is none).
std::size_t digitsEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// The leftmost match of [0-9]+\.[0-9]+\.[0-9]+, each run as long as it goes.
// A scan rather than std::regex: its matcher recurses once per character
// and a long run of digits in the server's text overflows the stack. A
// match can only begin where a run of digits begins, and a run matches as
// a whole or not at all, since '.' is no digit.
std::optional<std::string_view> firstThreeNumbers(std::string_view text) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!isDigit(text[start]) || (start > 0 && isDigit(text[start - 1]))) continue;
    std::size_t end = digitsEnd(text, start);
    bool matched = true;
    for (int dot = 0; dot < 2 && matched; ++dot) {
      matched = end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1]);
      if (matched) end = digitsEnd(text, end + 1);
    }
    if (matched) return text.substr(start, end - start);
  }
  return std::nullopt;
}

}  // namespace

bool HXDBVersion::Before(const std::string& version) const { return inRange(SemVer, "<" + version); }
bool HXDBVersion::AtLeast(const std::string& version) const { return inRange(SemVer, ">=" + version); }
bool HXDBVersion::Is(const std::string& version) const { return inRange(SemVer, "==" + version); }

operating::Result<util::SemanticVersion> ParseServerVersion(const std::string& setting) {
  auto match = firstThreeNumbers(setting);
  if (!match) {
    return operating::Error("'hx_server_version' does not contain three-digit number, unable to determine version");
  }
  return util::ParseSemanticVersion(*match);
}

operating::Result<HXDBVersion> InitializeVersion(DBConn& connection) {
  HXDBVersion version;
  operating::Status status =
      connection.Get(version, "select setting as versionstring from pg_settings where name = 'hx_server_version';");
  if (!status.ok()) return status.error();

  auto semver = ParseServerVersion(version.VersionString);
  if (!semver) return semver.error();
  version.SemVer = std::move(*semver);
  return version;
}

}  // namespace dbconn
