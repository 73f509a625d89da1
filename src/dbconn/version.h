// The server's version, read once after connecting, and the questions the
// program asks about it.
#pragma once

#include <string>

#include "operating/error.h"
#include "util/semantic_version.h"

namespace dbconn {

class DBConn;

struct HXDBVersion {
  std::string VersionString;     // the hx_server_version setting, whole
  util::SemanticVersion SemVer;  // its first three-part number; all 0 when not read

  // Whether SemVer lies below, at or above, or within the version given by
  // one, two or three numbers ("6", "6.18", "6.18.0"). A text that forms no
  // version is a mistake of the caller and ends the program.
  bool Before(const std::string& version) const;
  bool AtLeast(const std::string& version) const;
  bool Is(const std::string& version) const;
};

// The first three-part number ("M.m.p", ASCII digits) found anywhere in the
// setting's text, parsed strictly; an error when there is none or it does
// not parse (a leading zero, a number beyond 64 bits).
operating::Result<util::SemanticVersion> ParseServerVersion(const std::string& setting);

// Reads the hx_server_version setting on connection 0 of a connected DBConn
// and extracts its first three-part number. The query's error is returned
// unchanged.
operating::Result<HXDBVersion> InitializeVersion(DBConn& connection);

}  // namespace dbconn
