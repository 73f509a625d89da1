// Gives a test its own copy of the system table: replace entries freely,
// the original comes back at the end of the scope.
#pragma once

#include <memory>

#include "operating/system.h"

namespace testsupport {

class SystemTableGuard {
 public:
  SystemTableGuard() : saved_(operating::System), copy_(std::make_shared<operating::SystemFunctions>(*saved_)) {
    operating::System = copy_;
  }
  ~SystemTableGuard() { operating::System = saved_; }
  SystemTableGuard(const SystemTableGuard&) = delete;
  SystemTableGuard& operator=(const SystemTableGuard&) = delete;

  operating::SystemFunctions* operator->() const { return copy_.get(); }

 private:
  std::shared_ptr<operating::SystemFunctions> saved_;
  std::shared_ptr<operating::SystemFunctions> copy_;
};

}  // namespace testsupport
