#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "pkg/base/log.h"

namespace tormel::test {

// Collects what is logged, at every level.
class CapturedLog {
 public:
  // May outlive this object.
  Logger logger() const;
  std::string text() const;

 private:
  struct Buffer {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Buffer> buffer_ = std::make_shared<Buffer>();
};

}  // namespace tormel::test
