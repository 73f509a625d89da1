// A private PostgreSQL server for the tests of one program: made with initdb
// in a temporary folder, run as the unprivileged postgres account when the
// tests run as root, listening on 127.0.0.1 at a free port and on a unix
// socket in that folder, never on the machine's own server.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "operating/error.h"

namespace testsupport {

class PostgresServer {
 public:
  // A role that logs in over TCP only with its password (scram-sha-256).
  static constexpr const char* PasswordRole = "hx_password_user";
  static constexpr const char* Password = "s3cret'pw";
  // The superuser that Execute uses.
  static constexpr const char* Superuser = "postgres";

  // The server of this test program, started on first use with the Halix
  // catalogue loaded into its database postgres, and stopped (its folder
  // removed) when the program ends, also when it dies. Null when it could
  // not be started; StartError then says why.
  static PostgresServer* Shared();
  static const std::string& StartError();

  // Starts a server; prefer Shared(), since every server costs an initdb.
  static operating::Result<std::unique_ptr<PostgresServer>> Start();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  // The temporary folder: the unix socket, the server log, scratch files.
  const std::string& Dir() const { return dir_; }

  // Runs SQL (any number of statements) as the superuser in the database.
  operating::Status Execute(const std::string& sql, const std::string& database = "postgres") const;

  // Creates the database (dropping an older one of that name) with the
  // Halix catalogue, whose hx_server_version setting holds version; an
  // empty version leaves the setting out.
  operating::Status CreateCatalogueDatabase(const std::string& database, const std::string& version) const;

 private:
  PostgresServer() = default;
  void stop();

  std::string dir_;
  int port_ = 0;
  pid_t watchdog_ = -1;
  int watchdogPipe_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago; never 5432.
int FreePort();

// Quotes a text as an SQL literal or identifier, for the tests' own SQL.
std::string SqlLiteral(const std::string& text);
std::string SqlIdentifier(const std::string& text);

// Points libpq's own environment settings of this process (password,
// password file, service file, options) away from the machine's, so that a
// test sees only what it sets itself.
void IsolateClientEnvironment(const std::string& dir);

}  // namespace testsupport
