#include "pkg/base/thread.h"

#include <atomic>

#include "test/support/expect.h"

namespace tormel {
namespace {

// Refuses as the system does when it has no thread to give.
struct RefusedThread {
  explicit RefusedThread(int) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

TEST(StartThread, ARefusalIsAnErrorAndAStartRunsTheBody) {
  EXPECT_THAT(StartThread<RefusedThread>(1),
              test::FailsWith(::testing::StartsWith("starting a thread: Resource temporarily")));

  std::atomic<bool> ran = false;
  Result<std::jthread> thread = StartThread([&] { ran = true; });
  ASSERT_OK(thread);
  thread->join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tormel
