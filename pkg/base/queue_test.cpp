#include "pkg/base/queue.h"

#include <future>

#include "test/support/expect.h"

namespace tormel {
namespace {

using namespace test;

TEST(Queue, RefusesWhenFullAndDrainsAfterClose) {
  Queue<int> queue(2);
  EXPECT_TRUE(queue.Offer(1));
  EXPECT_TRUE(queue.Offer(2));
  EXPECT_FALSE(queue.Offer(3));
  EXPECT_EQ(queue.Poll(), 1);
  queue.Close();
  EXPECT_FALSE(queue.Offer(4));
  EXPECT_EQ(Must(queue.Take({})), 2);
  EXPECT_THAT(queue.Take({}), FailsAs(ErrQueueClosed));
}

TEST(Queue, AWaitingReaderIsWokenByCloseCancellationOrDeadline) {
  Queue<int> queue(1);
  EXPECT_THAT(queue.Take(Context().WithTimeout(5ms).WithTimeout(1h)), FailsAs(ErrDeadlineExceeded));

  CancelSource parent;
  CancelSource child(parent.context());
  auto canceled = std::async(std::launch::async, [&] { return queue.Take(child.context()); });
  auto closed = std::async(std::launch::async, [&] { return queue.Take(Patiently()); });
  parent.Cancel();
  EXPECT_THAT(canceled.get(), FailsAs(ErrCanceled));
  queue.Close();
  EXPECT_THAT(closed.get(), FailsAs(ErrQueueClosed));
}

}  // namespace
}  // namespace tormel
