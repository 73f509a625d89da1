// Keeps the front end's flag values at their defaults around a test.
#pragma once

#include "cmd/catalogue.h"

namespace testsupport {

// The flag values at their defaults while a guard lives.
class FlagGuard {
 public:
  FlagGuard() { reset(); }
  ~FlagGuard() { reset(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  static void reset() {
    cmd::DeleteOnSync = false;
    cmd::ReloadProfileName.clear();
    cmd::ReloadServerName.clear();
    cmd::ReloadAutoConfirm = false;
  }
};

}  // namespace testsupport
