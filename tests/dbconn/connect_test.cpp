// Connect, Close and ValidateConnNum through a driver double: the order of
// the checks, what stays open after a failure, and the utility probe.
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbconn/dbconn.h"
#include "hxlog/fatal_error.h"
#include "support/fake_driver.h"
#include "support/fake_system.h"

namespace {

using ::testing::HasSubstr;
using testsupport::DriverLog;
using testsupport::FakeDriver;
using testsupport::FakeSystem;

// The exact text the driver double's log must hold for a connection with Harness's settings (user
// u, database postgres, host h, port 5432). The tests compare it whole, so a change in the order,
// quoting or spacing of the settings fails them.
const std::string Normal =
    "libpq|user='u' dbname='postgres' krbsrvname='postgres' host='h' port=5432 sslmode='prefer' "
    "fallback_application_name='tuvo'";
// Utility mode appends one options setting to the normal string. This form is tried first; Role
// below takes its place once the server says it does not recognize hx_session_role. Both are built
// from Normal, so they must stay below it.
const std::string SessionRole = Normal + " options='-c hx_session_role=utility'";
const std::string Role = Normal + " options='-c hx_role=utility'";

// A connection wired to the driver double, with the double's log kept at hand so that a test can
// read what was opened and closed. The keys of failures are connection attempts counted from 0,
// and the utility probe counts as one: {1, "..."} lets the first attempt succeed and fails the
// second.
struct Harness {
  explicit Harness(std::map<int, std::string> failures = {},
                   operating::Result<dbconn::QueryResult> answer = testsupport::VersionRow("Halix 7.1.0"))
      : system({}), conn(dbconn::NewDBConn("postgres", "u", "h", 5432)) {
    auto fake = std::make_shared<FakeDriver>(std::move(failures), std::move(answer));
    log = fake->log;
    conn->Driver = fake;
  }
  FakeSystem system;
  std::unique_ptr<dbconn::DBConn> conn;
  std::shared_ptr<DriverLog> log;
};

std::string message(const operating::Status& status) { return status.ok() ? "<none>" : status.error().Message(); }

TEST(Connect, RefusesAPoolSizeBelowOneWithoutChangingAnything) {
  Harness h;
  for (int n : {0, -1}) {
    EXPECT_EQ(message(h.conn->Connect(n)), "Must specify a connection pool size that is a positive integer");
    // The size is checked before the pool is created. That is why the same connection can still be
    // opened with Connect(1) below, instead of being refused as in use.
    EXPECT_FALSE(h.conn->ConnPool.has_value());
  }
  EXPECT_TRUE(h.log->connStrings.empty());
  EXPECT_EQ(message(h.conn->Connect(1)), "<none>");
  EXPECT_EQ(h.conn->NumConns, 1);
  EXPECT_EQ(h.conn->Version.SemVer.Major, 7u);
}

TEST(Connect, OpensTheConnectionsInOrderAndReadsTheVersion) {
  Harness h;
  ASSERT_EQ(message(h.conn->Connect(3)), "<none>");
  EXPECT_EQ(h.log->connStrings, std::vector<std::string>(3, Normal));
  EXPECT_EQ(h.log->limited, 3);
  EXPECT_EQ(h.conn->NumConns, 3);
  // Tx is sized to the pool, one entry per connection, although no transaction has been begun
  // here.
  ASSERT_TRUE(h.conn->Tx.has_value());
  EXPECT_EQ(h.conn->Tx->size(), 3u);
  EXPECT_EQ(h.conn->Version.VersionString, "Halix 7.1.0");
}

TEST(Connect, OnAConnectionInUseFailsAndLeavesItsConnectionsOpen) {
  Harness h;
  ASSERT_EQ(message(h.conn->Connect(1)), "<none>");
  EXPECT_EQ(message(h.conn->Connect(1)), "The database connection must be closed before reusing the connection");
  // The second Connect is refused before it reaches the driver: still one attempt in the log, and
  // nothing closed.
  EXPECT_EQ(h.log->connStrings.size(), 1u);
  EXPECT_EQ(h.log->closed, 0);
  auto version = dbconn::InitializeVersion(*h.conn);  // connection 0 still answers
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->VersionString, "Halix 7.1.0");
}

TEST(Connect, WithTwoUtilityValuesFailsAndStaysInUseUntilClosed) {
  Harness h;
  EXPECT_EQ(message(h.conn->Connect(1, {true, false})), "The utility mode parameter accepts exactly one boolean value");
  // Unlike a bad pool size, this error comes after the pool is created. A connection counts as in
  // use from then on, even with NumConns at 0 and no attempt made, so Close is needed before the
  // next Connect.
  EXPECT_TRUE(h.conn->ConnPool.has_value());
  EXPECT_EQ(h.conn->NumConns, 0);
  EXPECT_TRUE(h.log->connStrings.empty());
  EXPECT_EQ(message(h.conn->Connect(1)), "The database connection must be closed before reusing the connection");
  h.conn->Close();
  EXPECT_EQ(message(h.conn->Connect(1)), "<none>");
}

TEST(Connect, WithUtilityFalseIsNormalMode) {
  Harness h;
  ASSERT_EQ(message(h.conn->Connect(2, {false})), "<none>");
  EXPECT_EQ(h.log->connStrings, std::vector<std::string>(2, Normal));
}

TEST(Connect, InUtilityModeProbesForTheSessionRoleSetting) {
  struct Case {
    const char* name;
    std::map<int, std::string> failures;
    std::string error;
    // Every attempt in order, the probe first. Connect(2) with a successful probe gives three
    // strings: one for the probe and two for the pool.
    std::vector<std::string> connStrings;
    // Counts the probe alone, as the pool's connections stay open: 1 when the probe succeeded and
    // was closed again, 0 when it failed and left nothing to close.
    int closed;
  } cases[] = {
      {"server knows hx_session_role", {}, "<none>", {SessionRole, SessionRole, SessionRole}, 1},
      {"server knows only hx_role",
       {{0, "pq: unrecognized configuration parameter \"hx_session_role\""}},
       "<none>",
       {SessionRole, Role, Role},
       0},
      {"probe refused otherwise",
       {{0, "pq: role \"u\" does not exist"}},
       "Role \"u\" does not exist on h:5432, exiting",
       {SessionRole},
       0},
      {"probe fails for another reason",
       {{0, "pq: too many connections"}},
       "pq: too many connections (h:5432)",
       {SessionRole},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.failures);
    EXPECT_EQ(message(h.conn->Connect(2, {true})), c.error);
    EXPECT_EQ(h.log->connStrings, c.connStrings);
    EXPECT_EQ(h.log->closed, c.closed);
  }
}

TEST(Connect, RewritesConnectionErrorsInTheOperatorsTerms) {
  // The rewritten role and database errors name the connection's own settings, u and postgres, not
  // the x of the driver's text. They need the "pq: " prefix: without it the role error is passed
  // on unchanged. Errors that are not recognized get the host and port appended, except the one
  // about a relation, which also stays as it is.
  struct Case {
    std::string driverError, error;
  } cases[] = {
      {"pq: role \"x\" does not exist", "Role \"u\" does not exist on h:5432, exiting"},
      {"pq: database \"x\" does not exist", "Database \"postgres\" does not exist on h:5432, exiting"},
      {"role \"x\" does not exist", "role \"x\" does not exist"},
      {"pq: relation \"x\" does not exist", "pq: relation \"x\" does not exist"},
      {"dial tcp h:5432: connect: connection refused",
       "could not connect to server: Connection refused\n\tIs the server running on host \"h\" and accepting\n"
       "\tTCP/IP connections on port 5432?"},
      {"Connection refused", "Connection refused (h:5432)"},
      {"pq: password authentication failed for user \"u\"",
       "pq: password authentication failed for user \"u\" (h:5432)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driverError);
    Harness h({{0, c.driverError}});
    EXPECT_EQ(message(h.conn->Connect(1)), c.error);
  }
}

// With a service the settings tried may be the service's, not ours: the
// client's own text is kept, with the service's name.
TEST(Connect, WithAServiceKeepsTheClientsErrorAndNamesTheService) {
  // Without a service, the first two texts would be rewritten with h:5432, an address that was
  // perhaps never tried.
  for (const std::string driverError :
       {"pq: role \"x\" does not exist", "dial tcp db:6000: connect: connection refused",
        "connection to server at \"db\", port 6000 failed: SSL error: certificate verify failed"}) {
    SCOPED_TRACE(driverError);
    Harness h({{0, driverError}});
    h.conn->Service = "hx";
    EXPECT_EQ(message(h.conn->Connect(1)), driverError + " (service hx)");
  }
}

TEST(Connect, WhoseSecondConnectionFailsKeepsTheFirstOpenUntilClose) {
  Harness h({{1, "pq: sorry, too many clients already"}});
  EXPECT_EQ(message(h.conn->Connect(3)), "pq: sorry, too many clients already (h:5432)");
  EXPECT_EQ(h.log->connStrings.size(), 2u);
  ASSERT_TRUE(h.conn->ConnPool.has_value());
  // The pool has its full size before the first attempt, so a failure at the second of three
  // leaves slot 0 filled and the failed slot null. The third attempt is never made.
  ASSERT_EQ(h.conn->ConnPool->size(), 3u);
  EXPECT_NE((*h.conn->ConnPool)[0], nullptr);
  EXPECT_EQ((*h.conn->ConnPool)[1], nullptr);
  EXPECT_EQ(h.conn->NumConns, 0);
  EXPECT_FALSE(h.conn->Tx.has_value());
  EXPECT_EQ(h.log->closed, 0);

  // NumConns is still 0 here, so Close has to go by the pool's slots and pass over the null ones;
  // going by NumConns would leak the first connection.
  h.conn->Close();
  EXPECT_EQ(h.log->closed, 1);
  EXPECT_FALSE(h.conn->ConnPool.has_value());
  h.conn->Close();
  EXPECT_EQ(h.log->closed, 1);
}

TEST(Connect, KeepsTheConnectionsAndTheOldVersionWhenTheVersionCannotBeRead) {
  struct Case {
    // Each answer fails at a different step: the query itself, a result without rows, and a
    // version text with two numbers where three are needed.
    operating::Result<dbconn::QueryResult> answer;
    std::string error;
  } cases[] = {
      {operating::Error("pq: relation \"pg_settings\" does not exist"),
       "Failed to determine database version: pq: relation \"pg_settings\" does not exist"},
      {dbconn::QueryResult{{"versionstring"}, {}}, "Failed to determine database version: sql: no rows in result set"},
      {testsupport::VersionRow("6.2"),
       "Failed to determine database version: 'hx_server_version' does not contain three-digit number, unable to "
       "determine version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Harness h({}, c.answer);
    // A marker: it survives only if Version is replaced after a successful read and not before.
    h.conn->Version.VersionString = "before";
    EXPECT_EQ(message(h.conn->Connect(2)), c.error);
    // The version is read last, once NumConns and Tx are set, so this failure leaves a connection
    // that is fully open and must be closed before it is used again.
    EXPECT_EQ(h.conn->NumConns, 2);
    ASSERT_TRUE(h.conn->Tx.has_value());
    EXPECT_EQ(h.conn->Tx->size(), 2u);
    EXPECT_EQ(h.conn->Version.VersionString, "before");
    EXPECT_EQ(h.log->closed, 0);
    EXPECT_EQ(message(h.conn->Connect(1)), "The database connection must be closed before reusing the connection");
  }
}

TEST(Close, ClosesEveryConnectionOnceAndKeepsSettingsAndVersion) {
  Harness h;
  // Close does nothing without a pool, whether before the first Connect or after an earlier Close;
  // the count of 2 below comes from the one call that had connections.
  h.conn->Close();  // never connected
  ASSERT_EQ(message(h.conn->Connect(2)), "<none>");
  h.conn->Close();
  h.conn->Close();
  EXPECT_EQ(h.log->closed, 2);
  EXPECT_FALSE(h.conn->ConnPool.has_value());
  EXPECT_FALSE(h.conn->Tx.has_value());
  EXPECT_EQ(h.conn->NumConns, 0);
  EXPECT_EQ(h.conn->Version.VersionString, "Halix 7.1.0");
  EXPECT_EQ(h.conn->User, "u");
  EXPECT_EQ(message(h.conn->Connect(1)), "<none>");
}

// An empty list means connection 0 and is not checked against NumConns, so it passes even with
// none open, while an explicit 0 is then fatal. Valid numbers run from 0 to NumConns - 1.
TEST(ValidateConnNum, ReturnsTheNumberOrEndsTheProgram) {
  struct Case {
    int numConns;
    std::vector<int> connNum;
    int result;
    // Null when the call must return; result is compared only in that case.
    const char* fatal;
  } cases[] = {
      {0, {}, 0, nullptr},
      {1, {0}, 0, nullptr},
      {3, {2}, 2, nullptr},
      {1, {1}, 0, "Invalid connection number: 1"},
      {1, {-1}, 0, "Invalid connection number: -1"},
      {0, {0}, 0, "Invalid connection number: 0"},
      {1, {0, 0}, 0, "At most one connection number may be specified for a given connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.connNum) + " of " + std::to_string(c.numConns));
    dbconn::DBConn conn;
    conn.NumConns = c.numConns;
    if (c.fatal == nullptr) {
      EXPECT_EQ(conn.ValidateConnNum(c.connNum), c.result);
      continue;
    }
    // The fatal end arrives here as an exception, so the test outlives it. Returning normally
    // reaches ADD_FAILURE.
    try {
      (void)conn.ValidateConnNum(c.connNum);
      ADD_FAILURE() << "no fatal end";
    } catch (const hxlog::FatalError& fatal) {
      EXPECT_THAT(fatal.what(), HasSubstr(c.fatal));
    }
  }
}

}  // namespace
