/*
 * Builds a DBConn that is not yet connected, from the environment or from given values. The
 * environment path resolves each setting with its fallback, passes them to NewDBConn for checking,
 * and adds the service last. An empty database, user or host ends the program.
 */
#include <charconv>
#include <cstdint>

#include "dbconn/dbconn.h"
#include "hxlog/logger.h"
#include "operating/system.h"

namespace dbconn {

namespace {

constexpr std::int64_t DefaultPort = 5432;

[[noreturn]] void missingSetting(const char* text) { hxlog::Fatal(operating::Error(text), ""); }

// A decimal integer with an optional sign, within 64 bits; anything else,
// or nothing, is the default port.
std::int64_t portFromText(const std::string& text) {
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so the plus is removed here; without the inner test
  // "+-5" would be read as -5.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return DefaultPort;
  }
  std::int64_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Parsing stops at the first non-digit, so the end must be reached too: "5433x" gives 5432, not
  // 5433.
  if (error != std::errc() || end != digits.data() + digits.size()) return DefaultPort;
  return port;
}

}  // namespace

std::unique_ptr<DBConn> NewDBConnFromEnvironment(const std::string& database) {
  if (database.empty()) missingSetting("No database provided");
  const auto& system = *operating::System;

  std::string user = system.Getenv("PGUSER");
  if (user.empty()) {
    // An account that cannot be looked up leaves the user empty, which
    // NewDBConn refuses.
    auto account = system.CurrentUser();
    if (account) user = account->Username;
  }

  std::string host = system.Getenv("PGHOST");
  // If the name lookup fails as well, host stays empty and NewDBConn ends the program.
  if (host.empty()) {
    auto name = system.Hostname();
    if (name) host = *name;
  }

  const std::int64_t port = portFromText(system.Getenv("PGPORT"));
  auto conn = NewDBConn(database, user, host, port);
  // Set after NewDBConn, so user and host must be non-empty even when a service is named.
  conn->Service = system.Getenv("PGSERVICE");
  return conn;
}

std::unique_ptr<DBConn> NewDBConn(const std::string& database, const std::string& user, const std::string& host,
                                  std::int64_t port) {
  if (database.empty()) missingSetting("No database provided");
  if (user.empty()) missingSetting("No username provided");
  if (host.empty()) missingSetting("No host provided");
  auto conn = std::make_unique<DBConn>();
  conn->Driver = std::make_shared<HXDBDriver>();
  conn->DBName = database;
  conn->User = user;
  conn->Host = host;
  conn->Port = port;
  return conn;
}

}  // namespace dbconn
