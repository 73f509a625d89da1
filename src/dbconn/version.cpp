#include "dbconn/version.h"

#include <array>
#include <regex>

#include "dbconn/dbconn.h"
#include "dbconn/row_binding.h"
#include "hxlog/logger.h"

namespace dbconn {

template <>
struct RowBinding<HXDBVersion> {
  static constexpr std::array Fields = {Field<HXDBVersion>{"VersionString", &HXDBVersion::VersionString}};
};

namespace {

bool inRange(const SemanticVersion& version, const std::string& comparison) {
  auto range = StringToSemVerRange(comparison);
  if (!range) hxlog::Fatal(range.error(), "");
  return range->Contains(version);
}

}  // namespace

bool HXDBVersion::Before(const std::string& version) const { return inRange(SemVer, "<" + version); }
bool HXDBVersion::AtLeast(const std::string& version) const { return inRange(SemVer, ">=" + version); }
bool HXDBVersion::Is(const std::string& version) const { return inRange(SemVer, "==" + version); }

operating::Result<HXDBVersion> InitializeVersion(DBConn& connection) {
  HXDBVersion version;
  operating::Status status = connection.Get(
      version, "select setting as versionstring from pg_settings where name = 'hx_server_version';");
  if (status) return *status;

  // [0-9] rather than \d, which could take digits of other scripts.
  const std::regex threeNumbers("[0-9]+\\.[0-9]+\\.[0-9]+");
  std::smatch match;
  if (!std::regex_search(version.VersionString, match, threeNumbers)) {
    return operating::Error(
        "'hx_server_version' does not contain three-digit number, unable to determine version");
  }
  auto semver = ParseSemanticVersion(match.str());
  if (!semver) return semver.error();
  version.SemVer = std::move(*semver);
  return version;
}

}  // namespace dbconn
