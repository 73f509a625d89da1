// A system table whose environment, account and host name are the test's.
#pragma once

#include <map>
#include <string>

#include "operating/system.h"
#include "support/system_table_guard.h"

namespace testsupport {

// Puts a copy of the system table in place for the life of the object; its
// Getenv answers from env, CurrentUser and Hostname from the given values
// (an empty one fails).
class FakeSystem {
 public:
  explicit FakeSystem(const std::map<std::string, std::string>& env, const std::string& user = "tester",
                      const std::string& host = "testhost") {
    table_->Getenv = [env](const std::string& name) {
      auto found = env.find(name);
      return found == env.end() ? std::string() : found->second;
    };
    table_->CurrentUser = [user]() -> operating::Result<operating::UserRecord> {
      if (user.empty()) return operating::Error("user: unknown userid 4242");
      return operating::UserRecord{"4242", "4242", user, user, "/nonexistent"};
    };
    table_->Hostname = [host]() -> operating::Result<std::string> {
      if (host.empty()) return operating::Error("hostname: cannot read");
      return host;
    };
  }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

 private:
  SystemTableGuard table_;
};

}  // namespace testsupport
