/*
 * Starts a named thread and learns its kernel id before the constructor returns.
 */
#include "engine/platform/host_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <future>

namespace tormel::engine {

HostThread::HostThread(const std::string& name, std::function<void(std::stop_token)> body) {
  // Linux refuses longer names outright, so the name is cut.
  constexpr size_t kLongestThreadName = 15;
  std::promise<pid_t> started;
  std::future<pid_t> id = started.get_future();
  thread_ = std::jthread(
      [started = std::move(started), body = std::move(body)](std::stop_token stop) mutable {
        started.set_value(gettid());
        body(std::move(stop));
      });
  pthread_setname_np(thread_.native_handle(), name.substr(0, kLongestThreadName).c_str());
  // Blocks until the new thread has reported its id; the body may already be running.
  id_ = id.get();
}

}  // namespace tormel::engine
