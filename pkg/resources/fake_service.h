#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/fd.h"

namespace tormel::resources {

// For tests: listens at `path`, records each request line and answers it with `reply`. It never
// closes a connection first.
class FakeService {
 public:
  explicit FakeService(const std::string& path, std::string reply = R"({"ok":true})");

  std::vector<std::string> requests() const;

 private:
  Status ServeOne(const Context& ctx);

  const std::string reply_;
  const UniqueFd listener_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

}  // namespace tormel::resources
