// A named libpq service against a real server that speaks TLS: the
// service's user and its TLS demand win over tuvo's defaults, a server
// whose certificate the service's CA did not sign is refused, and the
// server sees tuvo as the application unless PGAPPNAME names another.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "dbconn/dbconn.h"
#include "support/fake_system.h"
#include "support/files.h"
#include "support/postgres_server.h"
#include "support/process_variables.h"
#include "support/spawn_child.h"
#include "support/temp_dir.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::FakeSystem;
using testsupport::PostgresServer;
using testsupport::ProcessVariables;

constexpr const char* ServiceUser = "hx_service_user";

struct Session {
  std::string Name;
  std::string Ssl;
  std::string Application;
};

}  // namespace

template <>
struct dbconn::RowBinding<Session> {
  static constexpr std::array Fields = {Field<Session>{"Name", &Session::Name}, Field<Session>{"Ssl", &Session::Ssl},
                                        Field<Session>{"Application", &Session::Application}};
};

namespace {

constexpr const char* SessionQuery =
    "SELECT current_user::text AS name, ssl::text AS ssl, current_setting('application_name') AS application "
    "FROM pg_stat_ssl WHERE pid = pg_backend_pid()";

std::string message(const operating::Status& status) { return status.ok() ? "<none>" : status.error().Message(); }

operating::Status run(const std::vector<std::string>& argv, const std::string& log) {
  testsupport::ChildSetup setup;
  setup.argv = argv;
  setup.output = testsupport::ChildStream::File(log, O_WRONLY | O_CREAT | O_APPEND);
  setup.error = testsupport::ChildStream::Descriptor(STDOUT_FILENO);
  auto pid = testsupport::SpawnChild(setup);
  if (!pid) return pid.error();
  auto status = testsupport::WaitForChild(*pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return operating::Error(argv[0] + " failed:\n" + testsupport::ReadFile(log));
  }
  return operating::Ok();
}

// A server of its own, so that TLS and the connection log stay out of the
// shared one: a CA that signs its certificate for 127.0.0.1, and another
// CA that does not.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = PostgresServer::Start();
    if (!started) {
      startError = started.error().Message();
      return;
    }
    server = started->release();
    testsupport::IsolateClientEnvironment(server->Dir());
    if (operating::Status made = makeCertificates(); !made.ok()) {
      startError = made.error().Message();
      return;
    }
    const std::string& dir = server->Dir();
    // The version query reads the Halix catalogue.
    const std::string catalogue =
        testsupport::ReadFile(std::string(TUVO_SOURCE_DIR) + "/tests/support/hx_catalogue.sql");
    if (operating::Status loaded = server->Execute(catalogue); !loaded.ok()) {
      startError = loaded.error().Message();
      return;
    }
    // One at a time: ALTER SYSTEM takes no transaction block.
    for (const std::string& statement : std::vector<std::string>{
             "ALTER SYSTEM SET ssl = on", "ALTER SYSTEM SET ssl_cert_file = '" + dir + "/server.crt'",
             "ALTER SYSTEM SET ssl_key_file = '" + dir + "/server.key'", "ALTER SYSTEM SET log_connections = on",
             "SELECT pg_reload_conf()", std::string("CREATE ROLE ") + ServiceUser + " LOGIN"}) {
      if (operating::Status done = server->Execute(statement); !done.ok()) {
        startError = done.error().Message();
        return;
      }
    }
    // The server reads its settings again in its own time.
    const std::string withTls = "host=127.0.0.1 port=" + std::to_string(server->Port()) +
                                " user=postgres dbname=postgres sslmode=require connect_timeout=5";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(withTls.c_str()) != PQPING_OK) {
      if (std::chrono::steady_clock::now() > deadline) {
        startError = "the server took no TLS:\n" + testsupport::ReadFile(dir + "/postgres.log");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(startError.empty()) << startError; }

  // The certificates in the server's folder, owned as it is: the server
  // takes a key only from its own account.
  static operating::Status makeCertificates() {
    const std::string& dir = server->Dir();
    const std::string log = dir + "/openssl.log";
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto req = [&](std::vector<std::string> tail) {
      std::vector<std::string> argv = {"openssl", "req"};
      argv.insert(argv.end(), newKey.begin(), newKey.end());
      argv.insert(argv.end(), tail.begin(), tail.end());
      return run(argv, log);
    };
    for (const std::string ca : {"ca", "other-ca"}) {
      operating::Status made = req({"-x509", "-days", "2", "-subj", "/CN=tuvo test " + ca, "-keyout",
                                    dir + "/" + ca + ".key", "-out", dir + "/" + ca + ".crt"});
      if (!made.ok()) return made;
    }
    operating::Status made =
        req({"-subj", "/CN=127.0.0.1", "-keyout", dir + "/server.key", "-out", dir + "/server.csr"});
    if (!made.ok()) return made;
    testsupport::WriteFile(dir + "/server.ext", "subjectAltName = IP:127.0.0.1\n");
    made =
        run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.crt", "-CAkey", dir + "/ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", dir + "/server.ext", "-out", dir + "/server.crt"},
            log);
    if (!made.ok()) return made;
    struct stat owner {};
    if (::stat(dir.c_str(), &owner) != 0) return operating::Error("cannot stat " + dir);
    for (const char* file : {"/server.key", "/server.crt"}) {
      const std::string path = dir + file;
      if (::chown(path.c_str(), owner.st_uid, owner.st_gid) != 0 || ::chmod(path.c_str(), 0600) != 0) {
        return operating::Error("cannot hand " + path + " to the server's account");
      }
    }
    return operating::Ok();
  }

  static std::string serviceFile(const std::string& rootCertificate) {
    return "# a comment, as in any service file\n[hx]\nhost=127.0.0.1\nport=" + std::to_string(server->Port()) +
           "\nuser=" + ServiceUser + "\nsslmode=verify-full\nsslrootcert=" + server->Dir() + "/" + rootCertificate +
           "\n";
  }

  static int loginsOf(const std::string& user) {
    const std::string log = testsupport::ReadFile(server->Dir() + "/postgres.log");
    const std::string line = "connection authorized: user=" + user + " ";
    int count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  static PostgresServer* server;
  static std::string startError;
};

PostgresServer* ServiceTest::server = nullptr;
std::string ServiceTest::startError;

// Wherever libpq finds the service, its user and its TLS demand hold: the
// environment names neither a user nor a host, and tuvo's own defaults (the
// account, this machine, sslmode prefer) would have logged in without TLS.
TEST_F(ServiceTest, LogsInAsTheServiceAsksOverVerifiedTls) {
  testsupport::TempDir home;
  struct Case {
    const char* where;
    const char* variable;  // pointed at the folder or file
    std::string path;
  } cases[] = {
      {"PGSERVICEFILE", "PGSERVICEFILE", home / "services.conf"},
      {"PGSYSCONFDIR", "PGSYSCONFDIR", home.Path()},
      {"~/.pg_service.conf", "HOME", home.Path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string file = c.variable == std::string("PGSERVICEFILE")  ? c.path
                             : c.variable == std::string("PGSYSCONFDIR") ? home / "pg_service.conf"
                                                                         : home / ".pg_service.conf";
    testsupport::WriteFile(file, serviceFile("ca.crt"));
    ProcessVariables variables({"PGSERVICEFILE", "PGSYSCONFDIR", "HOME"});
    // Only the one way; the others find nothing (a PGSERVICEFILE that
    // names no file is an error of its own).
    variables.Unset("PGSERVICEFILE");
    variables.Set("PGSYSCONFDIR", home / "none");
    variables.Set("HOME", home / "none");
    variables.Set(c.variable, c.path);
    FakeSystem system({{"PGSERVICE", "hx"}}, "tester", "127.0.0.1");
    auto conn = dbconn::NewDBConnFromEnvironment("postgres");
    ASSERT_EQ(message(conn->Connect(1)), "<none>");
    Session session;
    ASSERT_EQ(message(conn->Get(session, SessionQuery)), "<none>");
    EXPECT_EQ(session.Name, ServiceUser);
    EXPECT_EQ(session.Ssl, "true");
    EXPECT_EQ(session.Application, "tuvo");
    conn->Close();
    ::unlink(file.c_str());
  }
}

// The service's CA did not sign the server's certificate: the connection
// is refused, and no login without TLS takes its place.
TEST_F(ServiceTest, RefusesAServerThatTheServicesCaDidNotSign) {
  testsupport::TempDir home;
  testsupport::WriteFile(home / "services.conf", serviceFile("other-ca.crt"));
  ProcessVariables variables({"PGSERVICEFILE"});
  variables.Set("PGSERVICEFILE", home / "services.conf");
  FakeSystem system({{"PGSERVICE", "hx"}}, "tester", "127.0.0.1");
  const int loginsBefore = loginsOf(ServiceUser);
  auto conn = dbconn::NewDBConnFromEnvironment("postgres");
  const std::string error = message(conn->Connect(1));
  EXPECT_THAT(error, HasSubstr("certificate verify failed"));
  EXPECT_THAT(error, EndsWith(" (service hx)"));
  EXPECT_EQ(loginsOf(ServiceUser), loginsBefore);
  EXPECT_EQ(loginsOf("tester"), 0);
}

// libpq sends the fallback name only when nothing else names the
// application: PGAPPNAME, or the service, still wins.
TEST_F(ServiceTest, TheServerSeesTuvoUnlessTheUserNamesTheApplication) {
  testsupport::TempDir home;
  testsupport::WriteFile(home / "services.conf", serviceFile("ca.crt"));
  testsupport::WriteFile(home / "named.conf", serviceFile("ca.crt") + "application_name=from-service\n");
  struct Case {
    const char* what;
    std::optional<std::string> service;  // the file, when a service is named
    std::optional<std::string> appName;
    const char* expected;
  } cases[] = {
      {"no service", std::nullopt, std::nullopt, "tuvo"},
      {"no service, PGAPPNAME", std::nullopt, "nightly-check", "nightly-check"},
      // Set but empty, it wins all the same: libpq sends it as it is.
      {"no service, PGAPPNAME empty", std::nullopt, "", ""},
      {"a service", home / "services.conf", std::nullopt, "tuvo"},
      {"a service, PGAPPNAME", home / "services.conf", "nightly-check", "nightly-check"},
      {"a service that names one", home / "named.conf", std::nullopt, "from-service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessVariables variables({"PGSERVICEFILE", "PGAPPNAME"});
    if (c.appName) variables.Set("PGAPPNAME", *c.appName);
    std::map<std::string, std::string> env = {{"PGSERVICE", "hx"}};
    if (c.service) {
      variables.Set("PGSERVICEFILE", *c.service);
    } else {
      env = {{"PGUSER", PostgresServer::Superuser},
             {"PGHOST", server->Host()},
             {"PGPORT", std::to_string(server->Port())}};
    }
    FakeSystem system(env);
    auto conn = dbconn::NewDBConnFromEnvironment("postgres");
    ASSERT_EQ(message(conn->Connect(1)), "<none>");
    Session session;
    ASSERT_EQ(message(conn->Get(session, SessionQuery)), "<none>");
    EXPECT_EQ(session.Application, c.expected);
  }
}

}  // namespace
