// The connection string from hostile settings, read back by libpq's own
// parser. Input: user, database, host, Kerberos service name, SSL mode and
// port, separated by NUL bytes (libpq's strings cannot hold one).
//
// Checked: an escaped value between single quotes reads back as exactly the
// value; the whole connection string reads back as exactly its six settings,
// each with its own value, and tuvo's fallback application name, and no
// other setting.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "dbconn/dbconn.h"
#include "support/fuzz_support.h"
#include "support/system_table_guard.h"

using fuzzing::check;

namespace {

// The settings libpq reads from the text, by name; only those given.
std::map<std::string, std::string> parse(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (options == nullptr) {
    const std::string message = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    check(false, "libpq rejects " + text + ": " + message);
  }
  std::map<std::string, std::string> given;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) given[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces = fuzzing::splitAtNul(fuzzing::inputText(data, size), 6);
  // The last piece may still hold NULs; they end its C string.
  pieces[5] = pieces[5].substr(0, pieces[5].find('\0'));

  for (const std::string& value : pieces) {
    const auto got = parse("user='" + dbconn::EscapeConnectionParam(value) + "'");
    check(got.size() == 1 && got.count("user") == 1 && got.at("user") == value,
          "an escaped value reads back as itself: " + value);
  }

  dbconn::DBConn connection;
  connection.User = pieces[0];
  connection.DBName = pieces[1];
  connection.Host = pieces[2];
  std::int64_t port = 0;
  std::memcpy(&port, pieces[5].data(), std::min(pieces[5].size(), sizeof port));
  connection.Port = port;

  const std::string krbsrvname = pieces[3];
  const std::string sslmode = pieces[4];
  std::string text;
  {
    testsupport::SystemTableGuard system;
    system->Getenv = [&](const std::string& name) -> std::string {
      if (name == "PGKRBSRVNAME") return krbsrvname;
      if (name == "PGSSLMODE") return sslmode;
      return "";
    };
    text = connection.ConnectionString();
  }

  const std::map<std::string, std::string> expected = {
      {"user", pieces[0]},
      {"dbname", pieces[1]},
      {"host", pieces[2]},
      {"krbsrvname", krbsrvname.empty() ? "postgres" : krbsrvname},
      {"sslmode", sslmode.empty() ? "prefer" : sslmode},
      {"port", std::to_string(port)},
      {"fallback_application_name", "tuvo"},
  };
  check(parse(text) == expected, "the connection string holds exactly its settings: " + text);
  return 0;
}
