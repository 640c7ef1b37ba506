/*
 * Implements the objects that can be created by type name: a block of memory, an I/O thread and a
 * secret read from a file. Where a type has properties, its class_init ties their names to fields.
 * Realizing an object checks those fields and acquires what it needs, so properties are set first.
 */
#include "engine/platform/user_objects.h"

#include "engine/platform/guest_memory.h"
#include "pkg/base/file.h"

namespace tormel::engine {
namespace {

// Memory that no guest sees. The daemon recognises its engine by the id of one.
class RamBackend : public UserObject {
 public:
  static const TypeInfo kType;

  RamBackend() : UserObject(kType) {}

  bool realize(EngineError& error) override {
    // Also catches a size that was never set, since the field starts at 0.
    if (size_.bytes == 0) return error.set("cannot create a memory backend of size 0");
    memory_ = GuestMemory::create(size_.bytes, error);
    return memory_ != nullptr;
  }

 private:
  static void class_init(ObjectClass& klass) { klass.add_field("size", &RamBackend::size_); }

  ByteSize size_;
  std::unique_ptr<GuestMemory> memory_;
};

const TypeInfo RamBackend::kType{.name = "memory-backend-ram",
                                 .parent = &UserObject::kType,
                                 .class_init = &class_init,
                                 .instance_init = &instance_of<RamBackend>};

}  // namespace

const TypeInfo IoThread::kType{
    .name = "iothread", .parent = &UserObject::kType, .instance_init = &instance_of<IoThread>};

bool IoThread::realize(EngineError&) {
  // Until this has run, thread_ is empty and thread_id() must not be called.
  thread_.emplace("IO " + id(), [this](std::stop_token stop) { serve(std::move(stop)); });
  return true;
}

void IoThread::run(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  queued_.notify_one();
}

void IoThread::serve(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Wakes for work or for a stop request. The queue can be empty afterwards only on a stop, so
    // work still queued at that time runs before the thread ends.
    queued_.wait(lock, stop, [this] { return !queue_.empty(); });
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    // Released during the work, so that other threads, or the work itself, can queue more.
    lock.unlock();
    work();
    lock.lock();
  }
}

const TypeInfo Secret::kType{.name = "secret",
                             .parent = &UserObject::kType,
                             .class_init = &class_init,
                             .instance_init = &instance_of<Secret>};

void Secret::class_init(ObjectClass& klass) {
  klass.add_field("file", &Secret::file_);
  klass.add_field("format", &Secret::format_, &Secret::set_format);
}

bool Secret::set_format(std::string format, EngineError& error) {
  // Accepts only the format already held, so "raw" passes and changes nothing.
  return format == format_ || error.set("only secrets of format '{}' are supported", format_);
}

bool Secret::realize(EngineError& error) {
  if (file_.empty()) return error.set("a secret needs a file");
  Result<std::string> content = ReadFile(file_);
  if (!content.ok()) return error.set(content.error());
  value_ = std::move(*content);
  return true;
}

void register_user_object_types(TypeRegistry& registry) {
  registry.add(IoThread::kType);
  registry.add(RamBackend::kType);
  registry.add(Secret::kType);
}

}  // namespace tormel::engine
