#include <fmt/printf.h>

#include "dbconn/dbconn.h"
#include "operating/system.h"

namespace dbconn {

namespace {

constexpr const char* ApplicationNameSetting = " fallback_application_name='tuvo'";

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
// otherwise add settings of its own to the string. The server's log and
// pg_stat_activity name tuvo unless PGAPPNAME (or a service) names another
// application: libpq sends the fallback only when no application_name is set.
std::string DBConn::ConnectionString() const {
  if (!Service.empty()) return serviceConnectionString();
  return fmt::sprintf("user='%s' dbname='%s' krbsrvname='%s' host='%s' port=%d sslmode='%s'%s",
                      EscapeConnectionParam(User), EscapeConnectionParam(DBName),
                      EscapeConnectionParam(settingOr("PGKRBSRVNAME", "postgres")), EscapeConnectionParam(Host), Port,
                      EscapeConnectionParam(settingOr("PGSSLMODE", "prefer")), ApplicationNameSetting);
}

// libpq lets a setting in the string win over the service's, so with a
// service named the string holds only what the user's own variables set,
// and the database: no default of ours may replace the host, the user or
// the TLS demand that the service asks for.
std::string DBConn::serviceConnectionString() const {
  const auto& system = *operating::System;
  const auto isSet = [&system](const char* name) { return !system.Getenv(name).empty(); };
  std::string text = "service='" + EscapeConnectionParam(Service) + "'";
  if (isSet("PGUSER")) text += " user='" + EscapeConnectionParam(User) + "'";
  text += " dbname='" + EscapeConnectionParam(DBName) + "'";
  if (isSet("PGKRBSRVNAME")) text += " krbsrvname='" + EscapeConnectionParam(system.Getenv("PGKRBSRVNAME")) + "'";
  if (isSet("PGHOST")) text += " host='" + EscapeConnectionParam(Host) + "'";
  if (isSet("PGPORT")) text += fmt::sprintf(" port=%d", Port);
  if (isSet("PGSSLMODE")) text += " sslmode='" + EscapeConnectionParam(system.Getenv("PGSSLMODE")) + "'";
  return text + ApplicationNameSetting;
}

}  // namespace dbconn
