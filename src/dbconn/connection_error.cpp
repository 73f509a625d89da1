/*
 * Rewrites a connection error by searching its text, case-sensitively, for wordings the driver
 * produces, and adds the settings that were tried. A named service is handled first, and success
 * passes through as Ok.
 */
#include <fmt/printf.h>

#include "dbconn/dbconn.h"

namespace dbconn {

operating::Status DBConn::handleConnectionError(const operating::Status& status) const {
  if (status.ok()) return operating::Ok();
  const std::string& text = status.error().Message();
  const auto contains = [&text](const char* part) { return text.find(part) != std::string::npos; };
  // The service may name another user, host and port than ours: libpq's
  // own text says which it tried.
  if (!Service.empty()) return operating::Error(fmt::sprintf("%s (service %s)", text, Service));

  // The text pq: role "ann" does not exist passes this test and the next, so the operator sees
  // User, Host and Port instead.
  if (contains("does not exist")) {
    if (contains("pq: role")) {
      return operating::Error(fmt::sprintf("Role \"%s\" does not exist on %s:%d, exiting", User, Host, Port));
    }
    if (contains("pq: database")) {
      return operating::Error(fmt::sprintf("Database \"%s\" does not exist on %s:%d, exiting", DBName, Host, Port));
    }
    // Something else is missing, so the status goes back unchanged, without host or port.
    return status;
  }
  if (contains("connection refused")) {
    return operating::Error(
        fmt::sprintf("could not connect to server: Connection refused\n\tIs the server running on host \"%s\" and "
                     "accepting\n\tTCP/IP connections on port %d?",
                     Host, Port));
  }
  return operating::Error(fmt::sprintf("%s (%s:%d)", text, Host, Port));
}

}  // namespace dbconn
