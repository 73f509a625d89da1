// A logger on in-memory streams, with the user, host, pid and clock of the
// system table fixed; the previous logger and table come back afterwards.
#pragma once

#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "hxlog/logger.h"
#include "support/memory_stream.h"
#include "support/system_table_guard.h"

namespace testsupport {

// 16 December 2026, 20:35:52 local time.
inline operating::TimePoint FixedLocalTime() {
  std::tm fields{};
  fields.tm_year = 2026 - 1900;
  fields.tm_mon = 11;
  fields.tm_mday = 16;
  fields.tm_hour = 20;
  fields.tm_min = 35;
  fields.tm_sec = 52;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() : savedLogger_(std::move(hxlog::logger)) {
    table->CurrentUser = []() -> operating::Result<operating::UserRecord> {
      return operating::UserRecord{"1001", "1001", "dbadmin", "DB Admin", "/home/dbadmin"};
    };
    table->Hostname = []() -> operating::Result<std::string> { return std::string("node1"); };
    table->Getpid = [] { return 4242; };
    table->Now = [] { return FixedLocalTime(); };
  }
  ~LoggerTest() override { hxlog::logger = std::move(savedLogger_); }

  // Installs a logger on fresh memory streams.
  void MakeLogger(std::int64_t shellVerbosity = hxlog::VerbosityInfo,
                  const std::vector<std::int64_t>& fileVerbosity = {}) {
    out = std::make_shared<MemoryStream>();
    err = std::make_shared<MemoryStream>();
    file = std::make_shared<MemoryStream>();
    hxlog::logger = hxlog::NewLogger(out, err, file, "/logs/test.log", shellVerbosity, "tuvo_cli", fileVerbosity);
  }

  void SetEmptyPrefix() {
    hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  }

  SystemTableGuard table;
  std::shared_ptr<MemoryStream> out;
  std::shared_ptr<MemoryStream> err;
  std::shared_ptr<MemoryStream> file;

 private:
  std::unique_ptr<hxlog::HxLogger> savedLogger_;
};

}  // namespace testsupport
