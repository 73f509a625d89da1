/*
 * Checks how the database, user, host, port and environment turn into a connection object and then
 * into the string handed to libpq. Each table-driven test puts a FakeSystem in place first,
 * because the account, the host name and the variables are read through it, and keeps it alive
 * until its last check on the connection. Settings that are missing end in hxlog::FatalError,
 * which the tests catch as an exception. The string tests compare the exact text and also let
 * libpq parse it back, so a quoting mistake shows up even where the text looks plausible. No
 * server is contacted.
 */
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "dbconn/dbconn.h"
#include "hxlog/fatal_error.h"
#include "support/fake_system.h"

namespace {

using ::testing::HasSubstr;
using testsupport::FakeSystem;

// An unset variable and an empty one both give the default. The port must be one whole signed
// decimal number: "+6000" gives 6000, while "6000x", "60 00" and "+-6000" fall back to 5432. The
// port's range is not checked here, so -1 and 70000 come through as they are; only a value that
// does not fit 64 bits, such as 9223372036854775808, falls back.
TEST(NewDBConnFromEnvironment, TakesUserHostAndPortFromTheEnvironmentOrItsDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string user, host;
    // Has to be 64 bits wide, as one case expects the largest signed value, 9223372036854775807,
    // unchanged.
    std::int64_t port;
  } cases[] = {
      {{}, "tester", "testhost", 5432},
      {{{"PGUSER", ""}, {"PGHOST", ""}, {"PGPORT", ""}}, "tester", "testhost", 5432},
      {{{"PGUSER", "hxadmin"}, {"PGHOST", "cdw.example"}, {"PGPORT", "6000"}}, "hxadmin", "cdw.example", 6000},
      {{{"PGPORT", "abc"}}, "tester", "testhost", 5432},
      {{{"PGPORT", "+6000"}}, "tester", "testhost", 6000},
      {{{"PGPORT", "-1"}}, "tester", "testhost", -1},
      {{{"PGPORT", "70000"}}, "tester", "testhost", 70000},
      {{{"PGPORT", "9223372036854775807"}}, "tester", "testhost", 9223372036854775807},
      {{{"PGPORT", "9223372036854775808"}}, "tester", "testhost", 5432},
      {{{"PGPORT", "60 00"}}, "tester", "testhost", 5432},
      {{{"PGPORT", "6000x"}}, "tester", "testhost", 5432},
      {{{"PGPORT", "+-6000"}}, "tester", "testhost", 5432},
      {{{"PGPORT", "+"}}, "tester", "testhost", 5432},
  };
  for (const auto& c : cases) {
    // The count guards the at, which throws for a case without PGPORT.
    SCOPED_TRACE(c.env.count("PGPORT") ? "PGPORT=" + c.env.at("PGPORT") : "no PGPORT");
    FakeSystem system(c.env);
    auto conn = dbconn::NewDBConnFromEnvironment("postgres");
    EXPECT_EQ(conn->DBName, "postgres");
    EXPECT_EQ(conn->User, c.user);
    EXPECT_EQ(conn->Host, c.host);
    EXPECT_EQ(conn->Port, c.port);
    // Building the object opens nothing: pool and transaction stay unset, the connection count is
    // 0 and the server version is still zero.
    EXPECT_FALSE(conn->ConnPool.has_value());
    EXPECT_FALSE(conn->Tx.has_value());
    EXPECT_EQ(conn->NumConns, 0);
    // The cast yields null for any other driver type and for no driver at all, so this proves both
    // that a driver is set and which one.
    EXPECT_NE(dynamic_cast<dbconn::HXDBDriver*>(conn->Driver.get()), nullptr);
    EXPECT_EQ(conn->Version.SemVer.Major, 0u);
  }
}

// Without variables the user and host come from the system table, where an empty value stands for
// a failed lookup. The last case lacks all three settings and must report the database, which pins
// the order of the checks.
TEST(NewDBConnFromEnvironment, EndsTheProgramOnAMissingSetting) {
  struct Case {
    const char* name;
    std::string database, user, host;
    const char* message;
  } cases[] = {
      {"no database", "", "tester", "testhost", "No database provided"},
      {"account cannot be looked up", "postgres", "", "testhost", "No username provided"},
      {"host name cannot be read", "postgres", "tester", "", "No host provided"},
      {"database checked first", "", "", "", "No database provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system({}, c.user, c.host);
    try {
      dbconn::NewDBConnFromEnvironment(c.database);
      // Reached only when the call returns. ADD_FAILURE records the failure and goes on, so the
      // remaining cases still run.
      ADD_FAILURE() << "no fatal end";
    } catch (const hxlog::FatalError& fatal) {
      EXPECT_THAT(fatal.what(), HasSubstr(c.message));
    }
  }
}

// The same checks with the settings passed in directly. The case with both user and host empty
// must name the user, so the host is checked last.
TEST(NewDBConn, EndsTheProgramOnAnEmptySettingInOrder) {
  struct Case {
    std::string database, user, host;
    const char* message;
  } cases[] = {
      {"", "u", "h", "No database provided"},
      {"db", "", "h", "No username provided"},
      {"db", "u", "", "No host provided"},
      {"db", "", "", "No username provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // EXPECT_THROW checks only the type, so the inner handler looks at the message and then
    // rethrows; without the rethrow the outer check would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            dbconn::NewDBConn(c.database, c.user, c.host, 5432);
          } catch (const hxlog::FatalError& fatal) {
            EXPECT_THAT(fatal.what(), HasSubstr(c.message));
            throw;
          }
        },
        hxlog::FatalError);
  }
}

// The order matters for a value holding both characters. For \' the backslash is doubled first,
// giving \\', then the quote is escaped, giving \\\'. The other way round, the backslash added for
// the quote would be doubled too, and the bare quote left behind would end the value early.
TEST(EscapeConnectionParam, DoublesBackslashesBeforeEscapingQuotes) {
  struct Case {
    std::string value, escaped;
  } cases[] = {
      {"", ""},           {"plain", "plain"}, {"a'b\\c", "a\\'b\\\\c"}, {"o'neil", "o\\'neil"},
      {"\\'", "\\\\\\'"}, {"''", "\\'\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbconn::EscapeConnectionParam(c.value), c.escaped) << c.value;
}

// The settings that libpq itself reads out of a connection string.
std::map<std::string, std::string> parsedByLibpq(const std::string& connString) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connString.c_str(), &error);
  std::map<std::string, std::string> settings;
  // A null result means that the string does not parse. The message belongs to the caller and may
  // itself be null when memory runs out. No libpq keyword is called "<error>", so a failed parse
  // cannot equal an expected map, and the reason appears in the test output.
  if (options == nullptr) {
    settings["<error>"] = error ? error : "?";
    PQfreemem(error);
    return settings;
  }
  // The array lists every keyword libpq knows and ends at a null keyword. PQconninfoParse fills in
  // no defaults, so a value is non-null only where the string itself gave one.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) settings[option->keyword] = option->val;
  }
  // The map holds its own copies of the strings, so the array can go now.
  PQconninfoFree(options);
  return settings;
}

// A value containing quotes or spaces must stay one value. The host h' user='evil is written as
// host='h\' user=\'evil', which libpq reads back as that same host, with the user still u. The
// port is a number and is written without quotes.
TEST(ConnectionString, QuotesEveryValueSoThatLibpqReadsExactlyTheSettings) {
  struct Case {
    const char* name;
    std::string user, database, host;
    std::int64_t port;
    std::map<std::string, std::string> env;
    std::string expected;
    // What libpq should read back for these two, after the environment or the defaults have been
    // applied; the other settings are compared with the case's own inputs.
    std::string krbsrvname, sslmode;
  } cases[] = {
      {"defaults",
       "u",
       "postgres",
       "h",
       5432,
       {},
       "user='u' dbname='postgres' krbsrvname='postgres' host='h' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"empty variables",
       "u",
       "postgres",
       "h",
       5432,
       {{"PGKRBSRVNAME", ""}, {"PGSSLMODE", ""}},
       "user='u' dbname='postgres' krbsrvname='postgres' host='h' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"from the environment",
       "u",
       "postgres",
       "h",
       6000,
       {{"PGKRBSRVNAME", "hxkrb"}, {"PGSSLMODE", "require"}},
       "user='u' dbname='postgres' krbsrvname='hxkrb' host='h' port=6000 sslmode='require' "
       "fallback_application_name='tuvo'",
       "hxkrb",
       "require"},
      {"quote in the user",
       "o'neil",
       "postgres",
       "h",
       5432,
       {},
       "user='o\\'neil' dbname='postgres' krbsrvname='postgres' host='h' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"backslash in the database",
       "u",
       "a\\b",
       "h",
       5432,
       {},
       "user='u' dbname='a\\\\b' krbsrvname='postgres' host='h' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"host with settings of its own",
       "u",
       "postgres",
       "h port=1 user=evil",
       5432,
       {},
       "user='u' dbname='postgres' krbsrvname='postgres' host='h port=1 user=evil' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"host breaking out of quotes",
       "u",
       "postgres",
       "h' user='evil",
       5432,
       {},
       "user='u' dbname='postgres' krbsrvname='postgres' host='h\\' user=\\'evil' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "postgres",
       "prefer"},
      {"ssl mode breaking out of quotes",
       "u",
       "postgres",
       "h",
       5432,
       {{"PGSSLMODE", "disable' host='evil"}},
       "user='u' dbname='postgres' krbsrvname='postgres' host='h' port=5432 sslmode='disable\\' host=\\'evil' "
       "fallback_application_name='tuvo'",
       "postgres",
       "disable' host='evil"},
      {"service name breaking out of quotes",
       "u",
       "postgres",
       "h",
       5432,
       {{"PGKRBSRVNAME", "k' sslmode='disable"}},
       "user='u' dbname='postgres' krbsrvname='k\\' sslmode=\\'disable' host='h' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       "k' sslmode='disable",
       "prefer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system(c.env);
    // User, host and port are passed in, yet the Kerberos service name and the TLS mode still come
    // from the environment of the FakeSystem above.
    auto conn = dbconn::NewDBConn(c.database, c.user, c.host, c.port);
    const std::string connString = conn->ConnectionString();
    EXPECT_EQ(connString, c.expected);
    // The maps are compared whole, so a setting smuggled in through a value fails the test just as
    // a lost or altered one does.
    const std::map<std::string, std::string> expected = {{"user", c.user},
                                                         {"dbname", c.database},
                                                         {"krbsrvname", c.krbsrvname},
                                                         {"host", c.host},
                                                         {"port", std::to_string(c.port)},
                                                         {"sslmode", c.sslmode},
                                                         {"fallback_application_name", "tuvo"}};
    EXPECT_EQ(parsedByLibpq(connString), expected);
  }
}

// With a service named, no default of ours may win over what the service
// asks for: only the user's own variables and the database are written.
TEST(ConnectionString, WithAServiceCarriesOnlyTheUsersOwnSettings) {
  // A variable counts as the user's own when it is not empty, even if its value is unusable:
  // PGPORT=abc still writes a port, with the default 5432, whereas an empty PGPORT writes none.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expected;
    // Spelled out for each case, since the set of keywords itself changes with the variables.
    std::map<std::string, std::string> parsed;
  } cases[] = {
      {"no service: as without one",
       {{"PGSERVICE", ""}},
       "user='tester' dbname='postgres' krbsrvname='postgres' host='testhost' port=5432 sslmode='prefer' "
       "fallback_application_name='tuvo'",
       {{"user", "tester"},
        {"dbname", "postgres"},
        {"krbsrvname", "postgres"},
        {"host", "testhost"},
        {"port", "5432"},
        {"sslmode", "prefer"},
        {"fallback_application_name", "tuvo"}}},
      {"only the service",
       {{"PGSERVICE", "hx"}},
       "service='hx' dbname='postgres' fallback_application_name='tuvo'",
       {{"service", "hx"}, {"dbname", "postgres"}, {"fallback_application_name", "tuvo"}}},
      {"empty variables are not set",
       {{"PGSERVICE", "hx"}, {"PGUSER", ""}, {"PGHOST", ""}, {"PGPORT", ""}, {"PGSSLMODE", ""}, {"PGKRBSRVNAME", ""}},
       "service='hx' dbname='postgres' fallback_application_name='tuvo'",
       {{"service", "hx"}, {"dbname", "postgres"}, {"fallback_application_name", "tuvo"}}},
      {"every variable of the user's",
       {{"PGSERVICE", "hx"},
        {"PGUSER", "hxadmin"},
        {"PGHOST", "cdw"},
        {"PGPORT", "6000"},
        {"PGSSLMODE", "verify-full"},
        {"PGKRBSRVNAME", "hxkrb"}},
       "service='hx' user='hxadmin' dbname='postgres' krbsrvname='hxkrb' host='cdw' port=6000 sslmode='verify-full' "
       "fallback_application_name='tuvo'",
       {{"service", "hx"},
        {"user", "hxadmin"},
        {"dbname", "postgres"},
        {"krbsrvname", "hxkrb"},
        {"host", "cdw"},
        {"port", "6000"},
        {"sslmode", "verify-full"},
        {"fallback_application_name", "tuvo"}}},
      {"the TLS mode alone",
       {{"PGSERVICE", "hx"}, {"PGSSLMODE", "require"}},
       "service='hx' dbname='postgres' sslmode='require' fallback_application_name='tuvo'",
       {{"service", "hx"}, {"dbname", "postgres"}, {"sslmode", "require"}, {"fallback_application_name", "tuvo"}}},
      {"a port that is no number is read as ever",
       {{"PGSERVICE", "hx"}, {"PGPORT", "abc"}},
       "service='hx' dbname='postgres' port=5432 fallback_application_name='tuvo'",
       {{"service", "hx"}, {"dbname", "postgres"}, {"port", "5432"}, {"fallback_application_name", "tuvo"}}},
      {"values breaking out of quotes",
       {{"PGSERVICE", "hx' host='evil"}, {"PGUSER", "o'neil"}, {"PGSSLMODE", "disable' host='evil"}},
       "service='hx\\' host=\\'evil' user='o\\'neil' dbname='postgres' sslmode='disable\\' host=\\'evil' "
       "fallback_application_name='tuvo'",
       {{"service", "hx' host='evil"},
        {"user", "o'neil"},
        {"dbname", "postgres"},
        {"sslmode", "disable' host='evil"},
        {"fallback_application_name", "tuvo"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system(c.env);
    auto conn = dbconn::NewDBConnFromEnvironment("postgres");
    // Since at throws on a missing key, each case has to list PGSERVICE, even the one where it is
    // empty.
    EXPECT_EQ(conn->Service, c.env.at("PGSERVICE"));
    const std::string connString = conn->ConnectionString();
    EXPECT_EQ(connString, c.expected);
    // Parsing alone does not look the service up, so it comes back as a plain setting and no
    // service file is needed.
    EXPECT_EQ(parsedByLibpq(connString), c.parsed);
  }
}

// The password is in the environment, but must not reach the string, neither as text nor under its
// keyword.
TEST(ConnectionString, NeverCarriesThePassword) {
  FakeSystem system(std::map<std::string, std::string>{{"PGPASSWORD", "hunter2"}});
  auto conn = dbconn::NewDBConn("postgres", "u", "h", 5432);
  EXPECT_THAT(conn->ConnectionString(), ::testing::Not(HasSubstr("hunter2")));
  EXPECT_EQ(parsedByLibpq(conn->ConnectionString()).count("password"), 0u);
}

}  // namespace
