// libpq's wording of failures turned into the texts the connection code
// searches for. The simple cases are seen against a real server in
// server_test.cpp; these are the ones a test server does not produce.
#include "dbconn/pq_error.h"

#include <gtest/gtest.h>

namespace {

// Host and port are passed as "h" and "5432" for each case, but only the refusal on every address
// shows them in its result: that text is built as h:5432, not from the addresses libpq lists.
// Where a report follows "FATAL:  ", the rest of that line is kept behind "pq: ". The remaining
// messages come back in libpq's own words, less the final line feed.
TEST(ConnectionFailureText, TakesTheServersPrimaryMessageOrNamesARefusal) {
  struct Case {
    const char* name;
    const char* libpq;
    const char* text;
  } cases[] = {
      {"server report",
       "connection to server at \"h\" (10.0.0.1), port 5432 failed: FATAL:  role \"x\" does not exist\n",
       "pq: role \"x\" does not exist"},
      {"detail and hint lines dropped",
       "connection to server at \"h\" (10.0.0.1), port 5432 failed: FATAL:  no pg_hba.conf entry for host \"1.2.3.4\"\n"
       "DETAIL:  something\nHINT:  something else\n",
       "pq: no pg_hba.conf entry for host \"1.2.3.4\""},
      {"a report after a refused address wins",
       "connection to server at \"h\" (::1), port 5432 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\nconnection to server at \"h\" (127.0.0.1), port 5432 failed: FATAL:  "
       "database \"d\" does not exist\n",
       "pq: database \"d\" does not exist"},
      {"refused on every address",
       "connection to server at \"h\" (::1), port 5432 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\nconnection to server at \"h\" (127.0.0.1), port 5432 failed: "
       "Connection refused\n\tIs the server running on that host and accepting TCP/IP connections?\n",
       "dial tcp h:5432: connect: connection refused"},
      {"client-side failure kept",
       "connection to server at \"h\" (10.0.0.1), port 5432 failed: fe_sendauth: no password supplied\n",
       "connection to server at \"h\" (10.0.0.1), port 5432 failed: fe_sendauth: no password supplied"},
      {"unknown host kept", "could not translate host name \"nohost\" to address: Name or service not known\n",
       "could not translate host name \"nohost\" to address: Name or service not known"},
      {"the word fatal alone is no report", "FATAL: something\n", "FATAL: something"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows each failing case; the streamed
  // name tells which it was.
  for (const auto& c : cases) {
    EXPECT_EQ(dbconn::ConnectionFailureText(c.libpq, "h", "5432"), c.text) << c.name;
  }
}

// The first argument is the server's primary message, the second libpq's whole text. When the
// first is filled, the "ERROR:  " of the second does not reach the result. When it is empty, as
// with a lost connection, libpq's text is used without its line feed and without "pq: ".
TEST(QueryFailureText, PrefixesTheServersMessageOrKeepsLibpqs) {
  EXPECT_EQ(dbconn::QueryFailureText("relation \"t\" does not exist", "ERROR:  relation \"t\" does not exist\n"),
            "pq: relation \"t\" does not exist");
  EXPECT_EQ(dbconn::QueryFailureText("", "server closed the connection unexpectedly\n"),
            "server closed the connection unexpectedly");
}

}  // namespace
