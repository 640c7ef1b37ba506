#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/context.h"

namespace tormel {

// Background tasks that live as long as a root context: each runs on a thread of its own with the
// group's context, and Stop cancels them all and joins them within a deadline. Safe on any thread.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& root = {});
  // Cancels and joins every task, however long that takes.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context handed to each task; it ends with the root or on Stop.
  const Context& context() const { return cancel_.context(); }

  // Starts `task`; false, and nothing started, once the group is stopping.
  bool Go(std::string name, std::function<void(const Context&)> task);

  // The number of tasks that have not returned.
  size_t Running() const;

  // Waits until every task has returned or `ctx` ends, without cancelling anything.
  Status Wait(const Context& ctx) const;

  // Cancels the tasks, refuses new ones and waits up to `grace` for all of them to return.
  // Fails with ErrDeadlineExceeded naming the tasks still running; those are joined later, by
  // the destructor or by a further Stop.
  Status Stop(Duration grace);

 private:
  struct Task {
    std::string name;
    std::thread thread;
    bool done = false;
  };

  void JoinFinished(std::unique_lock<std::mutex>& lock);

  CancelSource cancel_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::list<Task> tasks_;
  bool stopping_ = false;
};

}  // namespace tormel
