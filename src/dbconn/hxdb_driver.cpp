#include <unistd.h>

#include <memory>
#include <string>

#include <libpq-fe.h>

#include "dbconn/driver.h"
#include "dbconn/gss_probe.h"
#include "dbconn/pq_error.h"

namespace dbconn {

namespace {

using operating::Error;
using operating::Result;
using operating::Status;

struct ConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// The server's notices would otherwise go straight to standard error,
// around the logger.
void ignoreNotice(void*, const char*) {}

std::string connectionFailure(PGconn* conn) {
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  return ConnectionFailureText(PQerrorMessage(conn), host ? host : "", port ? port : "");
}

// Runs one statement through the extended protocol, so that a query text
// can never carry a second statement, and returns its rows as text.
Result<QueryResult> runQuery(PGconn* conn, const std::string& query) {
  ResultHandle result(PQexecParams(conn, query.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!result) return Error(QueryFailureText("", PQerrorMessage(conn)));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    return Error(QueryFailureText(primary ? primary : "", PQresultErrorMessage(result.get())));
  }
  QueryResult rows;
  const int columns = PQnfields(result.get());
  const int count = PQntuples(result.get());
  rows.Columns.reserve(columns);
  for (int c = 0; c < columns; ++c) rows.Columns.emplace_back(PQfname(result.get(), c));
  rows.Rows.reserve(count);
  for (int r = 0; r < count; ++r) {
    auto& row = rows.Rows.emplace_back();
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c)));
      }
    }
  }
  return rows;
}

// A pool that holds one server connection and keeps it open between
// queries; a connection the server dropped is opened again before the next
// query.
class LibpqPool : public ClientPool {
 public:
  explicit LibpqPool(ConnHandle conn) : conn_(std::move(conn)) {}

  Result<QueryResult> Query(const std::string& query) override {
    if (!conn_) return Error("sql: database is closed");
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      PQreset(conn_.get());
      if (PQstatus(conn_.get()) != CONNECTION_OK) return Error(connectionFailure(conn_.get()));
    }
    return runQuery(conn_.get(), query);
  }

  // One connection is all this pool ever holds, which is within any limit
  // of at least one.
  void SetConnectionLimits(int, int) override {}

  Status Close() override {
    conn_.reset();
    return operating::Ok();
  }

 private:
  ConnHandle conn_;
};

}  // namespace

Result<std::unique_ptr<ClientPool>> HXDBDriver::Connect(const std::string& driverName, const std::string& connString) {
  if (driverName != PostgresDriverName) return Error("sql: unknown driver \"" + driverName + "\"");
  ConnHandle conn(PQconnectdb(WithoutFutileGssProbe(connString, ::getuid(), ::geteuid()).c_str()));
  if (!conn) return Error("pq: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) return Error(connectionFailure(conn.get()));
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  // The ping: the server must answer a query, not only accept the login.
  auto ping = runQuery(conn.get(), "SELECT 1");
  if (!ping) return ping.error();
  return std::unique_ptr<ClientPool>(std::make_unique<LibpqPool>(std::move(conn)));
}

}  // namespace dbconn
