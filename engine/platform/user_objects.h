#pragma once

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

// A thread for the disk devices' I/O. No device hands it work yet; the daemon already places it.
class IoThread : public UserObject {
 public:
  static const TypeInfo kType;

  IoThread() : UserObject(kType) {}

  bool realize(EngineError& error) override;
  pid_t thread_id() const { return thread_->id(); }

 private:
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
