/*
 * Checks how the segment query is chosen from a server version and a list of role selectors, first
 * as text and then against a PostgreSQL server. The text tests compare SegmentConfigurationQuery
 * with the two query constants after the filter is filled in. The fixture creates a catalogue
 * database for each version, loads rows in mixed order and connects. GetSegmentConfiguration then
 * has to return the right instances in the right order, with the data directory from the place
 * that version keeps it.
 */
#include "cluster/segment_config.h"

#include <cstring>
#include <string>
#include <vector>

#include <fmt/printf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/segment_query.h"
#include "dbconn/dbconn.h"
#include "support/postgres_server.h"

namespace {

using testsupport::PostgresServer;

// Fills in only SemVer. The parse result is dereferenced unchecked, so the text must be a valid
// semantic version.
dbconn::HXDBVersion versionOf(const char* text) {
  dbconn::HXDBVersion version;
  version.SemVer = *util::ParseSemanticVersion(text);
  return version;
}

// The lengths are those of the raw format strings, with the placeholder for the filter still in
// them. A deliberate edit to either query needs its number changed here too.
TEST(SegmentConfigurationQuery, HasTheTwoTextsOfTheirExactLengths) {
  EXPECT_EQ(std::strlen(cluster::SegmentQueryBefore6), 324u);
  EXPECT_EQ(std::strlen(cluster::SegmentQuery), 193u);
}

// One selector chooses between primaries (false) and every instance (true). With two, the second
// decides: true gives the mirrors whatever the first says, false gives the primaries. No selector,
// or three, gives the primaries.
TEST(SegmentConfigurationQuery, ChoosesTheQueryByVersionAndTheFilterByTheSelectors) {
  // The older query keeps its fsname condition even when all roles are wanted, so its filter is
  // never empty. The newer one has no such condition and its filter can vanish.
  const std::string olderPrimaries = "WHERE s.role = 'p' AND f.fsname = 'pg_system'";
  const std::string olderAll = "WHERE f.fsname = 'pg_system'";
  const std::string olderMirrors = "WHERE s.role = 'm' AND f.fsname = 'pg_system'";
  struct Case {
    std::vector<bool> roles;
    std::string older, newer;
  } cases[] = {
      {{}, olderPrimaries, "WHERE role = 'p'"},
      {{false}, olderPrimaries, "WHERE role = 'p'"},
      {{true}, olderAll, ""},
      {{false, true}, olderMirrors, "WHERE role = 'm'"},
      {{true, true}, olderMirrors, "WHERE role = 'm'"},
      {{true, false}, olderPrimaries, "WHERE role = 'p'"},
      {{false, false}, olderPrimaries, "WHERE role = 'p'"},
      {{true, true, true}, olderPrimaries, "WHERE role = 'p'"},
      {{false, true, false}, olderPrimaries, "WHERE role = 'p'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.roles));
    EXPECT_EQ(cluster::SegmentConfigurationQuery(versionOf("5.28.4"), c.roles),
              fmt::sprintf(cluster::SegmentQueryBefore6, c.older));
    for (const char* newer : {"6.0.0", "7.1.0"}) {
      EXPECT_EQ(cluster::SegmentConfigurationQuery(versionOf(newer), c.roles),
                fmt::sprintf(cluster::SegmentQuery, c.newer))
          << newer;
    }
  }
  // Every instance on a newer server: an empty line where the filter goes.
  EXPECT_THAT(cluster::SegmentConfigurationQuery(versionOf("6.0.0"), {true}),
              ::testing::HasSubstr("FROM hx_segment_configuration\n\nORDER BY content, role DESC;"));
}

// A coordinator with a standby and two contents with a mirror each, on four
// hosts, inserted out of order. Servers before 6 keep the data directory in
// the filespace catalogue only, so their rows in the configuration table
// carry a wrong one.
const char* const ClusterRows = R"(
INSERT INTO hx.hx_segment_configuration VALUES
  (6, 1, 'm', 'm', 's', 'u', 7001, 'sdw1', 'sdw1-1', '/data/mirror/hx1'),
  (3, 1, 'p', 'p', 's', 'u', 6001, 'sdw2', 'sdw2-1', '/data/primary/hx1'),
  (1, -1, 'p', 'p', 'n', 'u', 5432, 'cdw', 'cdw', '/data/coordinator/hx-1'),
  (5, 0, 'm', 'm', 's', 'u', 7000, 'sdw2', 'sdw2-1', '/data/mirror/hx0'),
  (8, -1, 'm', 'm', 's', 'u', 5432, 'scdw', 'scdw', '/data/coordinator/hx-1'),
  (2, 0, 'p', 'p', 's', 'd', 6000, 'sdw1', 'sdw1-1', '/data/primary/hx0');
)";

// Each instance gets two filespace entries: the one to be read, with /fs in front of the
// directory, and a decoy, /other. A query that ignored the filespace name would return every
// instance twice, and one that read the configuration table would return /wrong. For dbid 2 the
// right answer is /fs/data/primary/hx0.
const char* const OlderServerRows = R"(
UPDATE hx.hx_segment_configuration SET datadir = '/wrong';
INSERT INTO hx.pg_filespace_entry
  SELECT 3052, dbid, '/fs' || datadir FROM (VALUES
    (1, '/data/coordinator/hx-1'), (2, '/data/primary/hx0'), (3, '/data/primary/hx1'),
    (5, '/data/mirror/hx0'), (6, '/data/mirror/hx1'), (8, '/data/coordinator/hx-1')) AS v(dbid, datadir);
INSERT INTO hx.pg_filespace_entry
  SELECT 16384, dbid, '/other' FROM hx.hx_segment_configuration;
)";

class SegmentConfigurationTest : public ::testing::Test {
 protected:
  // Once for the suite, which runs in one process (tests/CMakeLists.txt).
  static void SetUpTestSuite() { PostgresServer::Shared(); }
  // Shared gives null when the server could not start. The fatal assertion then keeps the test
  // body from running, so the tests can use server without checking it.
  void SetUp() override {
    server = PostgresServer::Shared();
    ASSERT_NE(server, nullptr) << PostgresServer::StartError();
  }

  // A connected DBConn on a fresh database that holds the cluster rows.
  std::unique_ptr<dbconn::DBConn> clusterOf(const std::string& database, const std::string& version, bool olderServer) {
    // ASSERT macros work only in functions that return void, so failures here are recorded with
    // EXPECT and the function carries on to return the connection.
    auto made = server->CreateCatalogueDatabase(database, version);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    EXPECT_TRUE(server->Execute(ClusterRows, database).ok());
    if (olderServer) {
      EXPECT_TRUE(server->Execute(OlderServerRows, database).ok());
    }
    auto conn = dbconn::NewDBConn(database, PostgresServer::Superuser, server->Host(), server->Port());
    auto status = conn->Connect(1);
    EXPECT_TRUE(status.ok()) << status.error().Message();
    return conn;
  }

  // Points at the one server all tests of the suite share; the fixture never deletes it. Tests
  // stay apart by using a different database name each.
  PostgresServer* server = nullptr;
};

// Reduces a result to its ids, which shows both the selection and the order in one comparison.
std::vector<std::int64_t> dbids(const std::vector<cluster::SegConfig>& segments) {
  std::vector<std::int64_t> ids;
  for (const auto& segment : segments) ids.push_back(segment.DbID);
  return ids;
}

// The version text comes in a bare form and in two longer forms with the number inside.
// GetSegmentConfiguration is given only the connection and the selectors, so it has to learn the
// version from the connection.
TEST_F(SegmentConfigurationTest, ReadsTheSelectedInstancesInContentOrderPrimaryFirst) {
  struct Server {
    const char* database;
    const char* version;
    bool older;
    const char* dataDirPrefix;
  } servers[] = {
      {"cluster5", "PostgreSQL 8.3 (Halix Database 5.28.4 build 1)", true, "/fs"},
      {"cluster6", "6.18.0", false, ""},
      {"cluster7", "PostgreSQL 12.12 (Halix Database 7.1.0 build commit:abc)", false, ""},
  };
  // Ids are listed by content, and within a content 'p' sorts before 'm' because role is
  // descending. For {true} that is 1, 8 for content -1, then 2, 5 for content 0, then 3, 6 for
  // content 1.
  struct Selection {
    std::vector<bool> roles;
    std::vector<std::int64_t> dbids;
  } selections[] = {
      {{true}, {1, 8, 2, 5, 3, 6}}, {{}, {1, 2, 3}},
      {{false}, {1, 2, 3}},         {{false, true}, {8, 5, 6}},
      {{true, false}, {1, 2, 3}},   {{true, true, true}, {1, 2, 3}},
  };
  for (const auto& s : servers) {
    SCOPED_TRACE(s.version);
    auto conn = clusterOf(s.database, s.version, s.older);
    for (const auto& selection : selections) {
      SCOPED_TRACE(::testing::PrintToString(selection.roles));
      auto segments = cluster::GetSegmentConfiguration(*conn, selection.roles);
      ASSERT_TRUE(segments.ok()) << segments.error().Message();
      EXPECT_EQ(dbids(*segments), selection.dbids);
    }

    auto all = cluster::GetSegmentConfiguration(*conn, {true});
    ASSERT_TRUE(all.ok());
    // Index 2 is the primary of content 0, after the coordinator and its standby. It is the one
    // row with status 'd', so this also shows that an instance marked down is still listed.
    const cluster::SegConfig& primary0 = (*all)[2];
    EXPECT_EQ(primary0.DbID, 2);
    EXPECT_EQ(primary0.ContentID, 0);
    EXPECT_EQ(primary0.Role, "p");
    EXPECT_EQ(primary0.PreferredRole, "p");
    EXPECT_EQ(primary0.Mode, "s");
    EXPECT_EQ(primary0.Status, "d");
    EXPECT_EQ(primary0.Port, 6000);
    EXPECT_EQ(primary0.Hostname, "sdw1");
    EXPECT_EQ(primary0.Address, "sdw1-1");
    EXPECT_EQ(primary0.DataDir, std::string(s.dataDirPrefix) + "/data/primary/hx0");
    EXPECT_EQ((*all)[0].ContentID, -1);
    EXPECT_EQ((*all)[1].Hostname, "scdw");
  }
}

TEST_F(SegmentConfigurationTest, ReturnsNoRowsAsAnEmptyListAndAFailingQueryAsItsError) {
  auto empty = clusterOf("cluster_empty", "7.1.0", false);
  // The rows are deleted but the table stays, so the query succeeds with nothing to return. That
  // must be an ok result, distinct from the failure below.
  ASSERT_TRUE(server->Execute("DELETE FROM hx.hx_segment_configuration", "cluster_empty").ok());
  auto none = cluster::GetSegmentConfiguration(*empty, {true});
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // A server that says it is before 6 but lacks the filespace catalogue.
  auto broken = clusterOf("cluster_broken", "5.28.4", false);
  // The reported version selects the older query, which needs this table. The server's own error
  // text must come through, behind a "pq: " prefix.
  ASSERT_TRUE(server->Execute("DROP TABLE hx.pg_filespace", "cluster_broken").ok());
  auto failed = cluster::GetSegmentConfiguration(*broken, {true});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "pq: relation \"pg_filespace\" does not exist");
}

}  // namespace
