#pragma once

#include <string>

#include "pkg/base/fd.h"

namespace tormel::runtime {

// Keeps a second daemon out of a state directory until it is released or destroyed. The kernel
// drops the lock of a daemon that dies.
class InstanceLock {
 public:
  // May be called more than once. The file stays.
  Status Release();

 private:
  friend Result<InstanceLock> AcquireInstanceLock(const std::string& state_dir);

  explicit InstanceLock(UniqueFd file) : file_(std::move(file)) {}

  UniqueFd file_;
};

// Never waits.
Result<InstanceLock> AcquireInstanceLock(const std::string& state_dir);

}  // namespace tormel::runtime
