// A database driver double for the dbconn tests: its pools answer from
// memory, and it notes what it was asked.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/driver.h"

namespace testsupport {

// What the fake driver saw: every connection string asked for, and every
// pool it handed out.
struct DriverLog {
  std::vector<std::string> connStrings;
  int closed = 0;
  int limited = 0;
};

class FakePool : public dbconn::ClientPool {
 public:
  FakePool(std::shared_ptr<DriverLog> log, operating::Result<dbconn::QueryResult> answer)
      : log_(std::move(log)), answer_(std::move(answer)) {}
  operating::Result<dbconn::QueryResult> Query(const std::string&) override {
    if (closed_) return operating::Error("sql: database is closed");
    return answer_;
  }
  void SetConnectionLimits(int maxOpen, int maxIdle) override {
    if (maxOpen == 1 && maxIdle == 1) ++log_->limited;
  }
  operating::Status Close() override {
    if (!closed_) ++log_->closed;
    closed_ = true;
    return operating::Ok();
  }
  bool closed() const { return closed_; }

 private:
  std::shared_ptr<DriverLog> log_;
  operating::Result<dbconn::QueryResult> answer_;
  bool closed_ = false;
};

// The rows of a server whose version setting is the given text.
inline dbconn::QueryResult VersionRow(const std::string& setting) {
  return dbconn::QueryResult{{"versionstring"}, {{setting}}};
}

// Opens FakePools that answer every query with `answer`, except that the
// call numbers (from 0) listed in `failures` fail with their text.
class FakeDriver : public dbconn::DBDriver {
 public:
  explicit FakeDriver(std::map<int, std::string> failures = {},
                      operating::Result<dbconn::QueryResult> answer = VersionRow("Halix 7.1.0"))
      : log(std::make_shared<DriverLog>()), failures_(std::move(failures)), answer_(std::move(answer)) {}

  operating::Result<std::unique_ptr<dbconn::ClientPool>> Connect(const std::string& driverName,
                                                                 const std::string& connString) override {
    const int call = static_cast<int>(log->connStrings.size());
    log->connStrings.push_back(driverName + "|" + connString);
    if (auto failure = failures_.find(call); failure != failures_.end()) return operating::Error(failure->second);
    return std::unique_ptr<dbconn::ClientPool>(std::make_unique<FakePool>(log, answer_));
  }

  std::shared_ptr<DriverLog> log;

 private:
  std::map<int, std::string> failures_;
  operating::Result<dbconn::QueryResult> answer_;
};

}  // namespace testsupport
