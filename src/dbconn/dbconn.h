// The program's handle on the coordinator database: settings taken from the
// environment or given, numbered server connections opened in normal or
// utility mode, the server's version read right after connecting, and
// queries whose rows fill records by column name.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbconn/driver.h"
#include "dbconn/row_binding.h"
#include "dbconn/version.h"
#include "operating/error.h"

namespace dbconn {

class DBConn {
 public:
  // Entry i is connection number i; absent when not in use.
  std::optional<std::vector<std::unique_ptr<ClientPool>>> ConnPool;
  int NumConns = 0;
  std::shared_ptr<DBDriver> Driver;
  std::string User;
  std::string DBName;
  std::string Host;
  std::int64_t Port = 0;
  // The libpq service that PGSERVICE named, empty for none. With one named,
  // the connection string leaves to the service every setting that the
  // user's own variables do not set.
  std::string Service;
  // One slot per connection for an open transaction; an empty slot is null.
  // Kept for completeness: Connect makes every slot empty and nothing in
  // this program fills one.
  std::optional<std::vector<std::unique_ptr<Querier>>> Tx;
  HXDBVersion Version;

  DBConn() = default;
  DBConn(const DBConn&) = delete;
  DBConn& operator=(const DBConn&) = delete;
  ~DBConn() { Close(); }

  // Opens n connections, in utility mode when the one optional flag is
  // true, and reads the server's version. Fails without change for n < 1
  // or a DBConn in use; a later failure leaves it in use until Close.
  operating::Status Connect(int n, const std::vector<bool>& utility = {});

  // Closes every open connection; the settings and Version stay. Never fails.
  void Close();

  // The connection number a query uses: 0 without a value. More than one
  // value, or one outside 0..NumConns-1, ends the program.
  int ValidateConnNum(const std::vector<int>& connNum) const;

  // The connection string for normal mode, from the settings and the
  // PGKRBSRVNAME and PGSSLMODE variables, or for a named service. It never
  // holds a password.
  std::string ConnectionString() const;

  // Fills destination from the first row of the query; no rows is an error.
  template <typename Record>
  operating::Status Get(Record& destination, const std::string& query, const std::vector<int>& connNum = {});

  // Appends one record per row, in the server's order; no rows is no error.
  template <typename Record>
  operating::Status Select(std::vector<Record>& destination, const std::string& query,
                           const std::vector<int>& connNum = {});

 private:
  // Runs the query on its connection, inside the slot's transaction if one
  // is open.
  operating::Result<QueryResult> query(const std::string& text, const std::vector<int>& connNum);
  // Rewrites an error of opening a connection into the operator's terms.
  operating::Status handleConnectionError(const operating::Status& status) const;
  std::string serviceConnectionString() const;
};

// A DBConn for the database, with the user from PGUSER (else the current
// account), the host from PGHOST (else this machine's name), the port
// from PGPORT (else 5432) and the service from PGSERVICE. Ends the program
// on a missing setting.
std::unique_ptr<DBConn> NewDBConnFromEnvironment(const std::string& database);

// A DBConn with the given settings, driven by HXDBDriver; opens nothing.
// Ends the program when the database, user or host is empty.
std::unique_ptr<DBConn> NewDBConn(const std::string& database, const std::string& user, const std::string& host,
                                  std::int64_t port);

// Quotes a value for a single-quoted field of the connection string: each
// backslash doubled first, then each single quote preceded by a backslash.
std::string EscapeConnectionParam(const std::string& value);

template <typename Record>
operating::Status DBConn::Get(Record& destination, const std::string& text, const std::vector<int>& connNum) {
  auto result = query(text, connNum);
  if (!result) return result.error();
  auto fields = MatchColumns<Record>(*result);
  if (!fields) return fields.error();
  if (result->Rows.empty()) return operating::Error("sql: no rows in result set");
  return BindRow(*result, *fields, 0, destination);
}

template <typename Record>
operating::Status DBConn::Select(std::vector<Record>& destination, const std::string& text,
                                 const std::vector<int>& connNum) {
  auto result = query(text, connNum);
  if (!result) return result.error();
  auto fields = MatchColumns<Record>(*result);
  if (!fields) return fields.error();
  // A row that does not fit leaves the destination as it was.
  std::vector<Record> records(result->Rows.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (operating::Status bound = BindRow(*result, *fields, r, records[r]); !bound.ok()) return bound;
  }
  // Into an empty destination as they are: a second array of them would
  // be resident beside the first.
  if (destination.empty()) {
    destination = std::move(records);
    return operating::Ok();
  }
  destination.insert(destination.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  return operating::Ok();
}

}  // namespace dbconn
