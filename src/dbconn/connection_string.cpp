#include <fmt/printf.h>

#include "dbconn/dbconn.h"
#include "operating/system.h"

namespace dbconn {

namespace {

std::string settingOr(const char* name, const char* fallback) {
  std::string value = operating::System->Getenv(name);
  return value.empty() ? fallback : value;
}

}  // namespace

std::string EscapeConnectionParam(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\'') {
      escaped += "\\'";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Every value is quoted and escaped, the host and the two settings from the
// environment too: an unquoted value holding a blank, or a quote, would
// otherwise add settings of its own to the string.
std::string DBConn::ConnectionString() const {
  return fmt::sprintf("user='%s' dbname='%s' krbsrvname='%s' host='%s' port=%d sslmode='%s'",
                      EscapeConnectionParam(User), EscapeConnectionParam(DBName),
                      EscapeConnectionParam(settingOr("PGKRBSRVNAME", "postgres")), EscapeConnectionParam(Host), Port,
                      EscapeConnectionParam(settingOr("PGSSLMODE", "prefer")));
}

}  // namespace dbconn
