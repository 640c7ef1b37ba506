#include "pkg/base/task_group.h"

#include "pkg/base/text.h"

namespace tormel {

TaskGroup::TaskGroup(const Context& root) : cancel_(root) {}

TaskGroup::~TaskGroup() {
  cancel_.Cancel();
  std::unique_lock lock(mutex_);
  stopping_ = true;
  changed_.wait(lock, [this] {
    for (const Task& task : tasks_) {
      if (!task.done) return false;
    }
    return true;
  });
  JoinFinished(lock);
}

bool TaskGroup::Go(std::string name, std::function<void(const Context&)> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  JoinFinished(lock);
  Task& entry = tasks_.emplace_back();
  entry.name = std::move(name);
  // The thread starts only once its entry is complete, since it marks the entry on its way out.
  entry.thread = std::thread([this, &entry, task = std::move(task)] {
    task(context());
    std::lock_guard done(mutex_);
    entry.done = true;
    changed_.notify_all();
  });
  return true;
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(mutex_);
  size_t running = 0;
  for (const Task& task : tasks_) running += task.done ? 0 : 1;
  return running;
}

Status TaskGroup::Wait(const Context& ctx) const {
  std::unique_lock lock(mutex_);
  return ctx.Wait(changed_, lock, [this] {
    for (const Task& task : tasks_) {
      if (!task.done) return false;
    }
    return true;
  });
}

Status TaskGroup::Stop(Duration grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_.Cancel();
  const Status waited = Wait(Context().WithTimeout(grace));
  std::unique_lock lock(mutex_);
  JoinFinished(lock);
  if (waited.ok()) return {};
  std::vector<std::string> names;
  for (const Task& task : tasks_) names.push_back(task.name);
  return Errorf("tasks still running after {}: {}: {}", FormatDuration(grace), Join(names, ", "),
                ErrDeadlineExceeded);
}

void TaskGroup::JoinFinished(std::unique_lock<std::mutex>& lock) {
  std::list<Task> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  // A finished thread may still be leaving its lambda after marking itself, so join unlocked.
  lock.unlock();
  for (Task& task : finished) task.thread.join();
  lock.lock();
}

}  // namespace tormel
