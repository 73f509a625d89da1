// Doubles for the dbconn tests, at the two seams only: a system table whose
// environment, account and host name are the test's, and a driver whose
// pools answer from memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/driver.h"
#include "operating/system.h"

namespace dbconn_test {

// Puts a copy of the system table in place for the life of the object; its
// Getenv answers from env, CurrentUser and Hostname from the given values
// (an empty one fails).
class FakeSystem {
 public:
  explicit FakeSystem(std::map<std::string, std::string> env, std::string user = "tester",
                      std::string host = "testhost")
      : saved_(operating::System) {
    auto table = std::make_shared<operating::SystemFunctions>(*saved_);
    table->Getenv = [env](const std::string& name) {
      auto found = env.find(name);
      return found == env.end() ? std::string() : found->second;
    };
    table->CurrentUser = [user]() -> operating::Result<operating::UserRecord> {
      if (user.empty()) return operating::Error("user: unknown userid 4242");
      return operating::UserRecord{"4242", "4242", user, user, "/nonexistent"};
    };
    table->Hostname = [host]() -> operating::Result<std::string> {
      if (host.empty()) return operating::Error("hostname: cannot read");
      return host;
    };
    operating::System = table;
  }
  ~FakeSystem() { operating::System = saved_; }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

 private:
  std::shared_ptr<operating::SystemFunctions> saved_;
};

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

}  // namespace dbconn_test
