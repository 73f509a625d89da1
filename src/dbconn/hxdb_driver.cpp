#include <memory>
#include <string>

#include "dbconn/driver.h"
#include "dbconn/libpq_functions.h"
#include "dbconn/pq_error.h"

namespace dbconn {

namespace {

using operating::Error;
using operating::Result;
using operating::Status;

struct ConnCloser {
  const LibpqFunctions* pq;
  void operator()(PGconn* conn) const { pq->PQfinish(conn); }
};
struct ResultClearer {
  const LibpqFunctions* pq;
  void operator()(PGresult* result) const { pq->PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// The server's notices would otherwise go straight to standard error,
// around the logger.
void ignoreNotice(void*, const char*) {}

std::string connectionFailure(const LibpqFunctions& pq, PGconn* conn) {
  const char* host = pq.PQhost(conn);
  const char* port = pq.PQport(conn);
  return ConnectionFailureText(pq.PQerrorMessage(conn), host ? host : "", port ? port : "");
}

// Runs one statement through the extended protocol, so that a query text
// can never carry a second statement, and returns its rows as text.
Result<QueryResult> runQuery(const LibpqFunctions& pq, PGconn* conn, const std::string& query) {
  ResultHandle result(pq.PQexecParams(conn, query.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0), {&pq});
  if (!result) return Error(QueryFailureText("", pq.PQerrorMessage(conn)));
  const ExecStatusType status = pq.PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const char* primary = pq.PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    return Error(QueryFailureText(primary ? primary : "", pq.PQresultErrorMessage(result.get())));
  }
  QueryResult rows;
  const int columns = pq.PQnfields(result.get());
  const int count = pq.PQntuples(result.get());
  rows.Columns.reserve(columns);
  for (int c = 0; c < columns; ++c) rows.Columns.emplace_back(pq.PQfname(result.get(), c));
  rows.Rows.reserve(count);
  for (int r = 0; r < count; ++r) {
    auto& row = rows.Rows.emplace_back();
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      if (pq.PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(pq.PQgetvalue(result.get(), r, c), pq.PQgetlength(result.get(), r, c)));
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
  LibpqPool(const LibpqFunctions& pq, ConnHandle conn) : pq_(pq), conn_(std::move(conn)) {}

  Result<QueryResult> Query(const std::string& query) override {
    if (!conn_) return Error("sql: database is closed");
    if (pq_.PQstatus(conn_.get()) != CONNECTION_OK) {
      pq_.PQreset(conn_.get());
      if (pq_.PQstatus(conn_.get()) != CONNECTION_OK) return Error(connectionFailure(pq_, conn_.get()));
    }
    return runQuery(pq_, conn_.get(), query);
  }

  // One connection is all this pool ever holds, which is within any limit
  // of at least one.
  void SetConnectionLimits(int, int) override {}

  Status Close() override {
    conn_.reset();
    return operating::Ok();
  }

 private:
  const LibpqFunctions& pq_;
  ConnHandle conn_;
};

}  // namespace

Result<std::unique_ptr<ClientPool>> HXDBDriver::Connect(const std::string& driverName, const std::string& connString) {
  if (driverName != PostgresDriverName) return Error("sql: unknown driver \"" + driverName + "\"");
  auto library = LoadLibpq();
  if (!library) return library.error();
  const LibpqFunctions& pq = **library;
  ConnHandle conn(pq.PQconnectdb(connString.c_str()), {&pq});
  if (!conn) return Error("pq: out of memory");
  if (pq.PQstatus(conn.get()) != CONNECTION_OK) return Error(connectionFailure(pq, conn.get()));
  pq.PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  // The ping: the server must answer a query, not only accept the login.
  auto ping = runQuery(pq, conn.get(), "SELECT 1");
  if (!ping) return ping.error();
  return std::unique_ptr<ClientPool>(std::make_unique<LibpqPool>(pq, std::move(conn)));
}

}  // namespace dbconn
