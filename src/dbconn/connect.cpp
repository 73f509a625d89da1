#include "dbconn/dbconn.h"

namespace dbconn {

namespace {

// libpq hands the options field to the server as settings of the session,
// so the role is in force from the connection's start.
constexpr const char* SessionRoleSetting = " options='-c hx_session_role=utility'";
constexpr const char* RoleSetting = " options='-c hx_role=utility'";
constexpr const char* SessionRoleUnknown = "unrecognized configuration parameter \"hx_session_role\"";

}  // namespace

operating::Status DBConn::Connect(int n, const std::vector<bool>& utility) {
  if (n < 1) return operating::Error("Must specify a connection pool size that is a positive integer");
  if (ConnPool) return operating::Error("The database connection must be closed before reusing the connection");

  std::string connString = ConnectionString();
  // In use from here on, whatever fails below.
  ConnPool.emplace(static_cast<std::size_t>(n));

  if (utility.size() > 1) return operating::Error("The utility mode parameter accepts exactly one boolean value");
  if (utility.size() == 1 && utility[0]) {
    // Servers of older generations know the setting by another name; the
    // probe tells which one this server takes.
    const std::string withSessionRole = connString + SessionRoleSetting;
    auto probe = Driver->Connect(PostgresDriverName, withSessionRole);
    if (probe) {
      // The probe only tells which setting the server takes; the pool opens
      // its own connections below, so a failed close of this one changes nothing.
      (void)(*probe)->Close();
      connString = withSessionRole;
    } else if (probe.error().Message().find(SessionRoleUnknown) != std::string::npos) {
      connString += RoleSetting;
    } else {
      return handleConnectionError(probe.error());
    }
  }

  for (int i = 0; i < n; ++i) {
    auto pool = Driver->Connect(PostgresDriverName, connString);
    if (!pool) return handleConnectionError(pool.error());
    (*pool)->SetConnectionLimits(1, 1);
    (*ConnPool)[static_cast<std::size_t>(i)] = std::move(*pool);
  }

  // The version is read on connection 0, so the connections count first.
  Tx.emplace(static_cast<std::size_t>(n));
  NumConns = n;

  auto version = InitializeVersion(*this);
  if (!version) return operating::Error::Wrap(version.error(), "Failed to determine database version");
  Version = std::move(*version);
  return operating::Ok();
}

void DBConn::Close() {
  if (!ConnPool) return;
  // Close never fails: a connection that does not close cleanly is gone all
  // the same, and there is nothing left to do about it.
  for (auto& pool : *ConnPool) {
    if (pool) (void)pool->Close();
  }
  ConnPool.reset();
  Tx.reset();
  NumConns = 0;
}

}  // namespace dbconn
