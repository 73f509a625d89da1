// The seam through which the program reaches the database server: a driver
// opens client pools from a connection string, and a pool runs queries on
// its one server connection. Tests put their own driver in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operating/error.h"

namespace dbconn {

// The rows of a query in text form; a NULL is an absent value.
struct QueryResult {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Rows;
};

// Something that runs a query text as it is, without bound parameters: a
// pool, or a transaction opened on one.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual operating::Result<QueryResult> Query(const std::string& query) = 0;
};

// A pool of server connections opened from one connection string.
class ClientPool : public Querier {
 public:
  // Bounds the server connections the pool keeps open and idle.
  virtual void SetConnectionLimits(int maxOpen, int maxIdle) = 0;
  // Closes every server connection of the pool; further queries fail.
  virtual operating::Status Close() = 0;
};

class DBDriver {
 public:
  virtual ~DBDriver() = default;
  // Opens a pool of the named client driver and checks that the server
  // answers; returns the pool or the error, never both.
  virtual operating::Result<std::unique_ptr<ClientPool>> Connect(const std::string& driverName,
                                                                 const std::string& connString) = 0;
};

// The name of the libpq client driver, the one DBConn always asks for.
inline constexpr const char* PostgresDriverName = "libpq";

// Opens libpq connections. Errors read as the server reported them,
// "pq: " and its primary message; a refused TCP connection reads as
// "dial tcp <host>:<port>: connect: connection refused".
class HXDBDriver : public DBDriver {
 public:
  operating::Result<std::unique_ptr<ClientPool>> Connect(const std::string& driverName,
                                                         const std::string& connString) override;
};

}  // namespace dbconn
