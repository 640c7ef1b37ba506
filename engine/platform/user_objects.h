#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/platform/host_thread.h"
#include "engine/platform/object.h"

// The objects that -object makes and QMP lists under /objects.
namespace tormel::engine {

class UserObject : public Object {
 public:
  static constexpr TypeInfo kType{.name = "user-creatable"};

  using Object::Object;
};

// A thread that runs the disk devices' I/O, one piece of work after the other.
class IoThread : public UserObject {
 public:
  static const TypeInfo kType;

  IoThread() : UserObject(kType) {}

  bool realize(EngineError& error) override;
  pid_t thread_id() const { return thread_->id(); }

  // Queues work for the thread; any thread may call it once the object is realized. Work queued
  // before the object is destroyed still runs.
  void run(std::function<void()> work);

 private:
  void serve(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<std::function<void()>> queue_;
  // Last, so that the thread has stopped before the queue goes.
  std::optional<HostThread> thread_;
};

// A password read from a file at start-up, after which the daemon removes the file.
class Secret : public UserObject {
 public:
  static const TypeInfo kType;

  Secret() : UserObject(kType) {}

  bool realize(EngineError& error) override;
  const std::string& value() const { return value_; }

 private:
  static void class_init(ObjectClass& klass);
  bool set_format(std::string format, EngineError& error);

  std::string file_;
  std::string format_ = "raw";
  std::string value_;
};

// Adds the types "iothread", "secret" and "memory-backend-ram".
void register_user_object_types(TypeRegistry& registry);

}  // namespace tormel::engine
