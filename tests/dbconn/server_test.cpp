// DBConn against a real PostgreSQL server carrying the Halix catalogue:
// logging in, the errors an operator sees, the version read after
// connecting, utility mode, and rows onto records.
#include <array>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbconn/dbconn.h"
#include "support/fake_system.h"
#include "support/postgres_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeSystem;
using testsupport::PostgresServer;

std::string message(const operating::Status& status) { return status.ok() ? "<none>" : status.error().Message(); }

// Fixture for tests that share one running server. Because the server is shared, a test that
// changes catalogue rows does so in a database of its own, and roles or settings changed here
// would be seen by the tests that follow.
class ServerTest : public ::testing::Test {
 protected:
  // Once for the suite, which runs in one process (tests/CMakeLists.txt).
  static void SetUpTestSuite() { PostgresServer::Shared(); }
  // A fatal failure here makes GoogleTest skip the test body, so every body may use server without
  // checking it for null.
  void SetUp() override {
    server = PostgresServer::Shared();
    ASSERT_NE(server, nullptr) << PostgresServer::StartError();
  }

  // Gives back a DBConn that is not connected yet. Each test calls Connect itself, since the
  // status of that call is often what it checks, and may swap the Driver before it.
  std::unique_ptr<dbconn::DBConn> connection(const std::string& user = PostgresServer::Superuser,
                                             const std::string& database = "postgres") {
    return dbconn::NewDBConn(database, user, server->Host(), server->Port());
  }

  // The host:port form in which the expected error messages name the server.
  std::string where() const { return server->Host() + ":" + std::to_string(server->Port()); }

  // Borrowed from PostgresServer::Shared and not deleted here, as later tests get the same server.
  PostgresServer* server = nullptr;
  FakeSystem system{{}};
};

// Sets a variable of the process, which libpq reads itself, for one scope.
class ProcessVariable {
 public:
  // The last argument of setenv makes the new value replace one that is already set.
  ProcessVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  // Removes the variable instead of bringing back an earlier value. The password test counts on
  // this: after its first block PGPASSWORD is absent, so the second block meets a login without a
  // password.
  ~ProcessVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed in
  // this file do.
  const char* name_;
};

TEST_F(ServerTest, ConnectsFromTheEnvironmentAndReadsTheVersion) {
  // Nothing uses env by name. It has to exist before NewDBConnFromEnvironment is called and stay
  // alive while the test runs, so keep the declaration even though it looks idle.
  FakeSystem env(
      {{"PGUSER", PostgresServer::Superuser}, {"PGHOST", server->Host()}, {"PGPORT", std::to_string(server->Port())}});
  auto conn = dbconn::NewDBConnFromEnvironment("postgres");
  ASSERT_EQ(message(conn->Connect(1)), "<none>");
  EXPECT_EQ(conn->Version.VersionString, "PostgreSQL 12.12 (Halix Database 7.1.0 build commit:abc)");
  EXPECT_EQ(conn->Version.SemVer.Major, 7u);
  EXPECT_EQ(conn->Version.SemVer.Minor, 1u);
  EXPECT_EQ(conn->Version.SemVer.Patch, 0u);
  conn->Close();
  // Closing the connections does not reset the version that was read while they were open.
  EXPECT_EQ(conn->Version.SemVer.Major, 7u);
}

TEST_F(ServerTest, ReadsTheFirstThreePartNumberOfTheVersionSetting) {
  // A separate database, because the loop rewrites and finally empties hx_settings, while other
  // tests connect to "postgres" and need its version row intact.
  ASSERT_EQ(message(server->CreateCatalogueDatabase("versions", "")), "<none>");
  const std::string noMatch =
      "Failed to determine database version: 'hx_server_version' does not contain three-digit number, unable to "
      "determine version";
  struct Case {
    std::string setting;  // empty: the server has no such setting
    std::string error;    // empty: no error
    std::uint64_t major, minor, patch;
  } cases[] = {
      {"PostgreSQL 8.3 (Halix Database 5.28.4 build 1)", "", 5, 28, 4},
      {"6.18.0", "", 6, 18, 0},
      {"6.27.1 build 5", "", 6, 27, 1},
      {"PostgreSQL 12.12 (Halix Database 7.1.0 build commit:abc)", "", 7, 1, 0},
      {"10.20.30.40", "", 10, 20, 30},
      {"6.2", noMatch, 0, 0, 0},
      {"Halix ６.１８.０", noMatch, 0, 0, 0},
      {"6.01.0", "Failed to determine database version: version \"6.01.0\": minor number \"01\" has a leading zero", 0,
       0, 0},
      {"18446744073709551616.1.2",
       "Failed to determine database version: version \"18446744073709551616.1.2\": major number "
       "\"18446744073709551616\" is out of range",
       0, 0, 0},
      {"", "Failed to determine database version: sql: no rows in result set", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The upsert lets each case overwrite the row left by the one before, whatever it held. The
    // empty setting deletes the rows instead, which leads to the "no rows" error.
    const std::string change = c.setting.empty() ? "DELETE FROM hx.hx_settings"
                                                 : "INSERT INTO hx.hx_settings VALUES ('hx_server_version', " +
                                                       testsupport::SqlLiteral(c.setting) +
                                                       ") ON CONFLICT (name) DO UPDATE SET setting = EXCLUDED.setting";
    ASSERT_EQ(message(server->Execute(change, "versions")), "<none>");
    auto conn = connection(PostgresServer::Superuser, "versions");
    const operating::Status status = conn->Connect(1);
    if (!c.error.empty()) {
      EXPECT_EQ(message(status), c.error);
      EXPECT_EQ(conn->Version.VersionString, "");
      // The version is read after the connection has been opened, so a failure there still leaves
      // one connection counted, with VersionString untouched.
      EXPECT_EQ(conn->NumConns, 1);
      continue;
    }
    ASSERT_EQ(message(status), "<none>");
    EXPECT_EQ(conn->Version.VersionString, c.setting);
    EXPECT_EQ(conn->Version.SemVer.Major, c.major);
    EXPECT_EQ(conn->Version.SemVer.Minor, c.minor);
    EXPECT_EQ(conn->Version.SemVer.Patch, c.patch);
  }
}

TEST_F(ServerTest, NamesAMissingRoleOrDatabaseWithTheHostAndPort) {
  auto noRole = connection("no_such_role");
  EXPECT_EQ(message(noRole->Connect(1)), "Role \"no_such_role\" does not exist on " + where() + ", exiting");
  auto noDatabase = connection(PostgresServer::Superuser, "no_such_db");
  EXPECT_EQ(message(noDatabase->Connect(1)), "Database \"no_such_db\" does not exist on " + where() + ", exiting");
}

TEST_F(ServerTest, NamesAServerThatIsDown) {
  // A port with no listener is needed here: anything answering on it would change the "Connection
  // refused" text.
  const int port = testsupport::FreePort();
  auto conn = dbconn::NewDBConn("postgres", PostgresServer::Superuser, "127.0.0.1", port);
  EXPECT_EQ(message(conn->Connect(1)),
            "could not connect to server: Connection refused\n\tIs the server running on host \"127.0.0.1\" and "
            "accepting\n\tTCP/IP connections on port " +
                std::to_string(port) + "?");
}

// The braces matter: each ProcessVariable ends with its block, so the three logins run with the
// right password, with none, and with a wrong one.
TEST_F(ServerTest, TakesThePasswordFromPGPASSWORDAndNeverFromTheString) {
  {
    ProcessVariable password("PGPASSWORD", PostgresServer::Password);
    auto conn = connection(PostgresServer::PasswordRole);
    EXPECT_EQ(message(conn->Connect(1)), "<none>");
  }
  {
    auto conn = connection(PostgresServer::PasswordRole);
    const std::string error = message(conn->Connect(1));
    EXPECT_THAT(error, HasSubstr("no password supplied"));
    EXPECT_THAT(error, ::testing::EndsWith(" (" + where() + ")"));
  }
  {
    ProcessVariable password("PGPASSWORD", "wrong");
    auto conn = connection(PostgresServer::PasswordRole);
    EXPECT_EQ(message(conn->Connect(1)), std::string("pq: password authentication failed for user \"") +
                                             PostgresServer::PasswordRole + "\" (" + where() + ")");
  }
}

TEST_F(ServerTest, KeepsAHostileHostOneValue) {
  FakeSystem env({{"PGUSER", "no_such_role"},
                  {"PGHOST", "127.0.0.1 user=postgres port=" + std::to_string(server->Port())},
                  {"PGPORT", std::to_string(server->Port())}});
  // The check below stops at "port=", which leaves out the port number and the resolver's own
  // reason for the failure.
  auto conn = dbconn::NewDBConnFromEnvironment("postgres");
  const std::string error = message(conn->Connect(1));
  // The whole text is taken as a host name, which does not resolve; read as
  // settings it would have logged in as postgres.
  EXPECT_THAT(error, HasSubstr("could not translate host name \"127.0.0.1 user=postgres port="));
}

// The server has no session role setting under either name. Plain
// PostgreSQL knows only custom settings with a dot in their name, so this
// driver renames the settings into such names when `known` says so, and
// otherwise passes the connection string through unchanged.
class RenamingDriver : public dbconn::DBDriver {
 public:
  explicit RenamingDriver(std::vector<std::string> known) : known_(std::move(known)) {}

  operating::Result<std::unique_ptr<dbconn::ClientPool>> Connect(const std::string& driverName,
                                                                 const std::string& connString) override {
    // Recorded before any renaming and before the real driver answers, so the list holds the
    // strings as DBConn built them, refused attempts included.
    seen.push_back(connString);
    std::string renamed = connString;
    for (const std::string& name : known_) {
      const std::string from = "-c " + name + "=";
      const auto at = renamed.find(from);
      // Drops the three characters "hx_" and puts "hx." in their place: "-c hx_role=utility"
      // becomes "-c hx.role=utility", which PostgreSQL accepts as a custom setting. A name in
      // known must therefore begin with "hx_", and only its first occurrence is changed.
      if (at != std::string::npos) renamed.replace(at, from.size(), "-c hx." + name.substr(3) + "=");
    }
    return real_.Connect(driverName, renamed);
  }

  std::vector<std::string> seen;

 private:
  std::vector<std::string> known_;
  dbconn::HXDBDriver real_;
};

struct Setting {
  std::string Value;
};

}  // namespace

// A specialisation of a dbconn template cannot be declared inside the unnamed namespace, so that
// namespace is closed before it and opened again after. It must also come before the first query
// that reads into a Setting.
template <>
struct dbconn::RowBinding<Setting> {
  static constexpr std::array Fields = {Field<Setting>{"Value", &Setting::Value}};
};

namespace {

TEST_F(ServerTest, StartsUtilityConnectionsWithTheRoleTheServerKnows) {
  struct Case {
    const char* name;
    std::vector<std::string> known;
    std::string error;
    std::string setting;  // the custom setting that carries the role
    // Connection attempts for the two connections asked for. A probe comes first, so success takes
    // 1 + 2 = 3, whichever name the server knows. With neither known, the probe and the first real
    // attempt are both refused and Connect stops at 2.
    std::size_t opened;
  } cases[] = {
      {"hx_session_role known", {"hx_session_role", "hx_role"}, "<none>", "hx.session_role", 3},
      {"only hx_role known", {"hx_role"}, "<none>", "hx.role", 3},
      // The refusal of the probe is the server's own; the fallback is
      // refused too, in the general form.
      {"neither known", {}, "pq: unrecognized configuration parameter \"hx_role\" (" + where() + ")", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = std::make_shared<RenamingDriver>(c.known);
    auto conn = connection();
    conn->Driver = driver;
    // One true covers both connections, which the loop below confirms by reading the setting on
    // each.
    ASSERT_EQ(message(conn->Connect(2, {true})), c.error);
    EXPECT_EQ(driver->seen.size(), c.opened);
    // A refused case has no open connection to query, so only its error and its count of attempts
    // are checked.
    if (!c.error.empty() && c.error != "<none>") continue;
    for (int k = 0; k < 2; ++k) {
      Setting setting;
      // The last argument picks the connection by its index, counted from 0.
      ASSERT_EQ(message(conn->Get(setting, "SELECT current_setting('" + c.setting + "') AS value", {k})), "<none>");
      EXPECT_EQ(setting.Value, "utility");
    }
  }
}

// The initial values are markers that no query here returns, so a field still holding one was not
// written. No query selects a column for Kept, which shows that fields without a column keep their
// value.
struct Item {
  std::int64_t ID = -7;
  std::string Name = "unset";
  std::string Kept = "kept";
};

}  // namespace

template <>
struct dbconn::RowBinding<Item> {
  // The field "ID" is matched by the column id, not by a column spelled "ID"; the case with the
  // quoted alias below pins this down.
  static constexpr std::array Fields = {Field<Item>{"ID", &Item::ID}, Field<Item>{"Name", &Item::Name},
                                        Field<Item>{"Kept", &Item::Kept}};
};

namespace {

TEST_F(ServerTest, SelectAppendsEveryRowInTheServersOrder) {
  auto conn = connection();
  ASSERT_EQ(message(conn->Connect(2)), "<none>");
  // Starts with one element to show that Select appends: the three rows land at indexes 1 to 3 and
  // element 0 keeps its -7.
  std::vector<Item> items(1);
  ASSERT_EQ(
      message(conn->Select(items, "SELECT n AS id, 'item ' || n AS name FROM generate_series(3, 1, -1) AS n", {1})),
      "<none>");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].ID, -7);
  for (std::size_t i = 1; i < 4; ++i) {
    // The series runs 3, 2, 1, so index 1 holds 4 - 1 = 3 and index 3 holds 1. Counting down makes
    // a sorted or reversed result fail.
    EXPECT_EQ(items[i].ID, static_cast<std::int64_t>(4 - i));
    EXPECT_EQ(items[i].Name, "item " + std::to_string(4 - i));
    EXPECT_EQ(items[i].Kept, "kept");
  }
}

TEST_F(ServerTest, GetAndSelectReportWhatDoesNotFit) {
  auto conn = connection();
  ASSERT_EQ(message(conn->Connect(1)), "<none>");
  // Get and Select differ only for an empty result, which is an error for Get and a plain success
  // for Select. 9223372036854775807 is the largest 64-bit signed integer and fits; the same number
  // plus one is refused rather than wrapped.
  struct Case {
    const char* query;
    std::string getError;     // of Get
    std::string selectError;  // of Select
  } cases[] = {
      {"SELECT 1 AS id WHERE false", "sql: no rows in result set", "<none>"},
      {"SELECT 9223372036854775807 AS id, 'x' AS name", "<none>", "<none>"},
      {"SELECT 1 AS id, 2 AS extra", "missing destination name extra in the record",
       "missing destination name extra in the record"},
      {"SELECT 1 AS \"ID\"", "missing destination name ID in the record", "missing destination name ID in the record"},
      {"SELECT NULL::text AS name", "column \"name\" is NULL, which its field cannot hold",
       "column \"name\" is NULL, which its field cannot hold"},
      {"SELECT 'abc' AS id", "column \"id\": cannot read \"abc\" as a 64-bit integer",
       "column \"id\": cannot read \"abc\" as a 64-bit integer"},
      {"SELECT 1.5 AS id", "column \"id\": cannot read \"1.5\" as a 64-bit integer",
       "column \"id\": cannot read \"1.5\" as a 64-bit integer"},
      {"SELECT 9223372036854775808 AS id", "column \"id\": cannot read \"9223372036854775808\" as a 64-bit integer",
       "column \"id\": cannot read \"9223372036854775808\" as a 64-bit integer"},
      {"SELECT * FROM no_such_table", "pq: relation \"no_such_table\" does not exist",
       "pq: relation \"no_such_table\" does not exist"},
      {"SELECT 1 AS id; SELECT 2 AS id", "pq: cannot insert multiple commands into a prepared statement",
       "pq: cannot insert multiple commands into a prepared statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Item item;
    EXPECT_EQ(message(conn->Get(item, c.query)), c.getError);
    std::vector<Item> items;
    EXPECT_EQ(message(conn->Select(items, c.query)), c.selectError);
    if (c.selectError != "<none>") {
      // A Select that fails leaves no partly filled record behind in the vector.
      EXPECT_TRUE(items.empty());
    }
  }
}

// Covers both ways of not being open, before the first Connect and after Close, which give the
// same error.
TEST_F(ServerTest, AQueryOnAConnectionThatIsNotOpenFails) {
  auto conn = connection();
  Item item;
  EXPECT_EQ(message(conn->Get(item, "SELECT 1 AS id")), "sql: the database connection is not open");
  ASSERT_EQ(message(conn->Connect(1)), "<none>");
  conn->Close();
  EXPECT_EQ(message(conn->Get(item, "SELECT 1 AS id")), "sql: the database connection is not open");
}

TEST_F(ServerTest, OpensAConnectionTheServerDroppedAgainForTheNextQuery) {
  auto conn = connection();
  ASSERT_EQ(message(conn->Connect(1)), "<none>");
  Item backend;
  ASSERT_EQ(message(conn->Get(backend, "SELECT pg_backend_pid() AS id")), "<none>");
  // Sent through the server helper rather than conn, so that conn learns of the loss only when it
  // runs its next query.
  ASSERT_EQ(message(server->Execute("SELECT pg_terminate_backend(" + std::to_string(backend.ID) + ")")), "<none>");
  Item item;
  // The query that meets the dropped connection fails; it is not sent again.
  EXPECT_NE(message(conn->Get(item, "SELECT 1 AS id")), "<none>");
  ASSERT_EQ(message(conn->Get(item, "SELECT pg_backend_pid() AS id")), "<none>");
  // A different process id proves that a new session was opened, with no second call to Connect.
  EXPECT_NE(item.ID, backend.ID);
}

}  // namespace
