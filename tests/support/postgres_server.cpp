/*
 * Builds and runs a throwaway PostgreSQL server for one test program and sends SQL to it. Start
 * picks the installed binaries, runs initdb in a fresh folder, writes the access rules and
 * launches a shell watchdog that is the server's parent; the object keeps the watchdog's pid and
 * the write end of its input pipe, and stop needs both. Shared wraps Start, loads the catalogue
 * and the password role, and keeps the outcome for later calls. Execute reaches the server through
 * the unix socket in the folder, so it needs no password.
 */
#include "support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "support/files.h"
#include "support/spawn_child.h"

namespace testsupport {

namespace {

using operating::Error;
using operating::Result;
using operating::Status;
namespace fs = std::filesystem;

// The server's account when the tests run as root: PostgreSQL refuses to
// run as root.
constexpr const char* ServerAccount = "postgres";

// Keeps the server tied to the test program: it stops the server and
// removes the folder when its standard input closes, which happens when the
// program stops it or dies. "keep" on that input keeps the folder.
constexpr const char* WatchdogScript = R"(
"$1" -D "$2" -p "$3" -k "$4" -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off \
  -c synchronous_commit=off </dev/null >>"$4/postgres.log" 2>&1 &
server=$!
echo "$server" >"$4/postgres.pid"
read -r word
kill -INT "$server" 2>/dev/null
wait "$server"
[ "$word" = keep ] || rm -rf "$4"
)";

bool runningAsRoot() { return ::geteuid() == 0; }

// The newest server installed from the distribution's packages.
Result<fs::path> serverBinDir() {
  fs::path best;
  int bestVersion = -1;
  std::error_code ec;
  // With the error_code overload a missing directory yields an empty loop instead of an exception,
  // and the version check below then reports it.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    // Both programs are needed: initdb makes the data folder and postgres serves it.
    if (!fs::exists(bin / "postgres") || !fs::exists(bin / "initdb")) continue;
    // Versions are compared as numbers, since as text "9" would sort after "16". A name without
    // leading digits counts as 0 and so loses to a real version.
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion) {
      bestVersion = version;
      best = bin;
    }
  }
  if (bestVersion < 0) return Error("no PostgreSQL server under /usr/lib/postgresql/*/bin");
  return best;
}

// For example, {"initdb", "-D", "x"} becomes setpriv --reuid=postgres --regid=postgres
// --init-groups -- initdb -D x when running as root, and stays as it is otherwise. The "--" keeps
// setpriv from reading the command's own options. setpriv replaces itself with the command, so the
// pid that spawn returns is still the one to wait for.
std::vector<std::string> asServerAccount(std::vector<std::string> argv) {
  if (!runningAsRoot()) return argv;
  std::vector<std::string> wrapped = {"setpriv", std::string("--reuid=") + ServerAccount,
                                      std::string("--regid=") + ServerAccount, "--init-groups", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Starts argv with standard input from inputFd (or /dev/null when -1) and
// standard output and error appended to outputPath.
Result<pid_t> spawn(const std::vector<std::string>& argv, int inputFd, const std::string& outputPath) {
  ChildSetup setup;
  setup.argv = argv;
  // The server's account may not enter ours (a checkout in root's home).
  setup.directory = "/";
  if (inputFd >= 0) setup.input = ChildStream::Descriptor(inputFd);
  setup.output = ChildStream::File(outputPath, O_WRONLY | O_CREAT | O_APPEND);
  setup.error = ChildStream::Descriptor(STDOUT_FILENO);
  auto pid = SpawnChild(setup);
  if (!pid) return Error("cannot start " + argv[0] + ": " + pid.error().Message(), pid.error().Errnum());
  return pid;
}

Status runToEnd(const std::vector<std::string>& argv, const std::string& logPath) {
  auto pid = spawn(argv, -1, logPath);
  if (!pid) return pid.error();
  auto status = WaitForChild(*pid);
  // Death by a signal counts as failure too, since an exit status exists only after a normal exit.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return Error(argv[0] + " failed:\n" + ReadFile(logPath));
  }
  return operating::Ok();
}

void ignoreNotice(void*, const char*) {}

}  // namespace

int FreePort() {
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
  // socket is closed before returning so that the server can bind the port itself, which leaves a
  // short gap in which another process may take it; Start retries for that reason.
  while (true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    if (port != 0 && port != 5432) return port;
  }
}

// Doubles each single quote: s3cret'pw becomes 's3cret''pw'. Backslashes are copied unchanged,
// which fits PostgreSQL's default standard_conforming_strings.
std::string SqlLiteral(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += (c == '\'') ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Doubles each double quote: a"b becomes "a""b". The quoting also keeps upper case, which
// PostgreSQL would otherwise fold to lower case.
std::string SqlIdentifier(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void IsolateClientEnvironment(const std::string& dir) {
  // libpq takes a parameter that the caller leaves out from these variables, so a value inherited
  // from the developer's shell could change a test's connection.
  for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGDATABASE", "PGUSER", "PGPASSWORD", "PGSERVICE",
                           "PGOPTIONS", "PGSSLMODE", "PGREQUIRESSL", "PGKRBSRVNAME", "PGAPPNAME", "PGCONNECT_TIMEOUT",
                           "PGSSLCERT", "PGSSLKEY", "PGSSLROOTCERT", "PGTARGETSESSIONATTRS"}) {
    ::unsetenv(name);
  }
  ::setenv("PGPASSFILE", (dir + "/no-pgpass").c_str(), 1);
  ::setenv("PGSERVICEFILE", (dir + "/no-pg_service.conf").c_str(), 1);
  ::setenv("PGSYSCONFDIR", dir.c_str(), 1);
  ::setenv("PGGSSENCMODE", "disable", 1);
}

Result<std::unique_ptr<PostgresServer>> PostgresServer::Start() {
  auto bin = serverBinDir();
  if (!bin) return bin.error();

  // The constructor is private, so make_unique cannot call it. From here on an early return
  // destroys this object, and its destructor cleans up whatever has been made so far.
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  char pattern[] = "/tmp/tuvo-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return Error(std::string("mkdtemp: ") + std::strerror(errno), errno);
  // Set only once mkdtemp has succeeded; an empty dir_ tells the destructor that there is no
  // folder to remove.
  server->dir_ = pattern;
  // mkdtemp made the folder for root, but initdb and the server run as the other account and have
  // to create files in it.
  if (runningAsRoot()) {
    const passwd* account = ::getpwnam(ServerAccount);
    if (account == nullptr) return Error(std::string("no account ") + ServerAccount + " to run the server");
    if (::chown(pattern, account->pw_uid, account->pw_gid) != 0) {
      return Error(std::string("chown: ") + std::strerror(errno), errno);
    }
  }
  ::chmod(pattern, 0700);

  const std::string data = server->dir_ + "/data";
  Status initialised = runToEnd(asServerAccount({(*bin / "initdb").string(), "-D", data, "-U", Superuser, "-A", "trust",
                                                 "-N", "-E", "UTF8", "--locale=C", "--no-instructions"}),
                                server->dir_ + "/initdb.log");
  if (!initialised.ok()) return initialised.error();
  {
    // The socket and the superuser need no password; the password role
    // needs one over TCP; everyone else is trusted on the loopback address.
    std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
    // PostgreSQL uses the first line that matches, so the password role's line must stand before
    // the general one, or that role would be let in without a password. The enclosing block closes
    // the file, and so flushes it, before the server starts and reads it.
    hba << "local all all trust\n"
        << "host all " << PasswordRole << " 127.0.0.1/32 scram-sha-256\n"
        << "host all all 127.0.0.1/32 trust\n";
    if (!hba) return Error("cannot write pg_hba.conf");
  }

  // A port taken between FreePort and the server's bind makes the server
  // exit; another port is tried then.
  std::string lastError;
  // Each attempt gets a new port and a new watchdog but reuses the data folder, so initdb runs
  // only once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server->port_ = FreePort();
    int fds[2];
    // Without close-on-exec the watchdog would inherit the write end of its own input pipe, and
    // its read would not end when this program dies.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno), errno);
    ::unlink((server->dir_ + "/postgres.pid").c_str());
    auto watchdog =
        spawn(asServerAccount({"/bin/sh", "-c", WatchdogScript, "tuvo-pg-watchdog", (*bin / "postgres").string(), data,
                               std::to_string(server->port_), server->dir_}),
              fds[0], server->dir_ + "/watchdog.log");
    ::close(fds[0]);
    if (!watchdog) {
      ::close(fds[1]);
      return watchdog.error();
    }
    server->watchdog_ = *watchdog;
    server->watchdogPipe_ = fds[1];

    // A host that starts with a slash makes libpq look for a unix socket in that folder, so the
    // ping cannot be answered by another server that holds the same TCP port.
    const std::string ping = "host=" + server->dir_ + " port=" + std::to_string(server->port_) + " user=" + Superuser +
                             " dbname=postgres connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ready = false;
    bool died = false;
    while (!ready && !died && std::chrono::steady_clock::now() < deadline) {
      if (PQping(ping.c_str()) == PQPING_OK) {
        ready = true;
        break;
      }
      const std::string pidText = ReadFile(server->dir_ + "/postgres.pid");
      if (!pidText.empty() && ::kill(std::atoi(pidText.c_str()), 0) != 0) died = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready) return server;
    // The log is read before stop shuts things down. The script appends to it, so after several
    // attempts the text holds the output of the earlier ones as well.
    lastError = "the server did not start:\n" + ReadFile(server->dir_ + "/postgres.log");
    // Keep the folder for the next attempt.
    [[maybe_unused]] auto written = ::write(server->watchdogPipe_, "keep\n", 5);
    // The watchdog reads the word keep, ends the server and leaves the folder; stop returns only
    // after that, so two servers do not share the data folder.
    server->stop();
  }
  // Returning destroys the server object, whose destructor removes the folder that keep had
  // spared.
  return Error(lastError);
}

// The pipe must be closed before the wait: the watchdog blocks in read until then, and waiting
// first would hang. Resetting both fields to -1 makes a second call harmless, as when the
// destructor runs after a failed attempt.
void PostgresServer::stop() {
  if (watchdogPipe_ >= 0) {
    ::close(watchdogPipe_);
    watchdogPipe_ = -1;
  }
  if (watchdog_ > 0) {
    (void)WaitForChild(watchdog_);
    watchdog_ = -1;
  }
}

PostgresServer::~PostgresServer() {
  stop();
  std::error_code ignored;
  // Usually the watchdog has removed the folder already; this covers a failure before it was
  // started and the attempts that ended with keep.
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

Status PostgresServer::Execute(const std::string& sql, const std::string& database) const {
  const std::string port = std::to_string(port_);
  const char* keys[] = {"host", "port", "user", "dbname", nullptr};
  const char* values[] = {dir_.c_str(), port.c_str(), Superuser, database.c_str(), nullptr};
  // The final 0 makes libpq take dbname literally, so a database name containing "=" is not read
  // as a connection string.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    Error error(std::string("test server: ") + PQerrorMessage(conn));
    PQfinish(conn);
    return error;
  }
  // libpq prints notices to standard error by default, such as the one from DROP DATABASE IF
  // EXISTS when there is nothing to drop.
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  // Several statements in one string run as a single transaction unless they contain their own
  // transaction commands. Only the last result comes back, and an error stops the rest.
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  Status outcome;
  // An empty query yields neither of these two statuses and is therefore reported as an error.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    outcome = Error(std::string("test server: ") + PQresultErrorMessage(result));
  }
  PQclear(result);
  PQfinish(conn);
  return outcome;
}

Status PostgresServer::CreateCatalogueDatabase(const std::string& database, const std::string& version) const {
  // DROP DATABASE and CREATE DATABASE cannot run inside a transaction, so each has its own Execute
  // call, made from the default database rather than the one being replaced.
  if (Status status = Execute("DROP DATABASE IF EXISTS " + SqlIdentifier(database)); !status.ok()) return status;
  if (Status status = Execute("CREATE DATABASE " + SqlIdentifier(database)); !status.ok()) return status;
  const std::string catalogue = ReadFile((fs::path(TUVO_SOURCE_DIR) / "tests/support/hx_catalogue.sql").string());
  if (catalogue.empty()) return Error("cannot read tests/support/hx_catalogue.sql");
  // A new database is copied from template1, not from postgres where Shared loads the catalogue,
  // so it has to be loaded again here.
  if (Status status = Execute(catalogue, database); !status.ok()) return status;
  if (version.empty()) return Execute("DELETE FROM hx.hx_settings WHERE name = 'hx_server_version'", database);
  return Execute("UPDATE hx.hx_settings SET setting = " + SqlLiteral(version) + " WHERE name = 'hx_server_version'",
                 database);
}

namespace {

// Remembers the single start attempt; tried tells "not started yet" apart from "failed", since
// server is null in both cases.
struct SharedServer {
  std::unique_ptr<PostgresServer> server;
  std::string error;
  bool tried = false;
};

SharedServer& shared() {
  // Built on first use and destroyed at normal program exit, which runs the server's destructor.
  static SharedServer instance;
  return instance;
}

}  // namespace

PostgresServer* PostgresServer::Shared() {
  SharedServer& state = shared();
  if (state.tried) return state.server.get();
  // Set before starting, so a failure is final: later calls return null at once instead of paying
  // for another initdb.
  state.tried = true;
  auto started = Start();
  if (!started) {
    state.error = started.error().Message();
    return nullptr;
  }
  auto& server = *started;
  IsolateClientEnvironment(server->Dir());
  const std::string catalogue = ReadFile((fs::path(TUVO_SOURCE_DIR) / "tests/support/hx_catalogue.sql").string());
  Status status =
      catalogue.empty() ? Status(Error("cannot read tests/support/hx_catalogue.sql")) : server->Execute(catalogue);
  if (status.ok()) {
    // The password contains a single quote, so it has to pass through SqlLiteral.
    status = server->Execute(std::string("CREATE ROLE ") + PasswordRole + " LOGIN PASSWORD " + SqlLiteral(Password));
  }
  if (!status.ok()) {
    state.error = status.error().Message();
    // The server has not been moved into the shared state yet, so leaving here destroys and stops
    // it.
    return nullptr;
  }
  state.server = std::move(server);
  return state.server.get();
}

// Starts nothing itself: the text is empty until a call to Shared has failed.
const std::string& PostgresServer::StartError() { return shared().error; }

}  // namespace testsupport
