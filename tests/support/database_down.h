// What the binary reports when nothing listens where it looks for the
// database, and the environment that points it there (inside a private
// network, where nothing listens at all).
#pragma once

#include <optional>

#include "support/run_tuvo.h"

namespace testsupport {

inline const char* const kDatabaseDown =
    "ERROR: Could not connect to HXDB.\n"
    "could not connect to server: Connection refused\n"
    "\tIs the server running on host \"127.0.0.1\" and accepting\n"
    "\tTCP/IP connections on port 5432?\n"
    "Please make sure that your Halix database is running and you are on the coordinator node.\n";

inline const RunOptions kDatabaseDownEnv{std::nullopt, {{"PGHOST", "127.0.0.1"}, {"PGPORT", "5432"}}};

}  // namespace testsupport
