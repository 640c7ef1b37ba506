/*
 * Opens a drive's image from its properties and runs a device's requests on it. The properties
 * come first, then realize() checks them and opens the image, and attach() claims the drive for
 * one device. Direct calls and submit() end in the same checked operations, which return a
 * negative errno on failure. submit() counts what is in flight under a mutex, which lets drain(),
 * and so the destructor, wait for it.
 */
#include "engine/platform/block/drive.h"

#include <cerrno>

namespace tormel::engine::block {
// The iSCSI options are checked and kept; the daemon names LUNs that this engine does not open.
template <typename Value>
void Drive::hold(ObjectClass& klass, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    // The name is captured by value, as the accessors outlive the loop and the list.
    klass.add_property({.name = name,
                        .get =
                            [name](const Object& object) {
                              const auto& held = static_cast<const Drive&>(object).held_;
                              return held.contains(name) ? held.at(name) : "";
                            },
                        .set =
                            [name](Object& object, std::string_view text, EngineError& error) {
                              // Parsed only to refuse bad text; what is kept is the text itself.
                              Value value{};
                              if (!ObjectClass::parse_property(object, name, text, value, error))
                                return false;
                              static_cast<Drive&>(object).held_[name] = text;
                              return true;
                            }});
  }
}

const TypeInfo Drive::kType{.name = "drive-none",
                            .parent = &BlockBackend::kType,
                            .class_init = &Drive::class_init,
                            .instance_init = &instance_of<Drive>};

void Drive::class_init(ObjectClass& klass) {
  klass.add_field("file", &Drive::file_);
  klass.add_field("format", &Drive::format_);
  klass.add_field("cache", &Drive::cache_);
  klass.add_field("media", &Drive::media_);
  klass.add_field("readonly", &Drive::readonly_);
  klass.add_field("file.driver", &Drive::driver_);
  hold<std::string>(
      klass, {"file.transport", "file.portal", "file.target", "file.initiator-name", "file.user"});
  hold<uint32_t>(klass, {"file.lun"});
  hold<Link<Secret>>(klass, {"file.password-secret"});
}

Drive::~Drive() { drain(); }

bool Drive::realize(EngineError& error) {
  if (driver_ == "iscsi") return true;
  if (!driver_.empty() && driver_ != "file") return error.set("unknown protocol '{}'", driver_);
  if (!media_.empty() && media_ != "disk" && media_ != "cdrom") {
    return error.set("'{}' invalid media", media_);
  }
  // A cdrom is read-only whatever the readonly property says.
  OpenOptions options{.format = format_, .read_only = readonly_ || media_ == "cdrom", .name = id()};
  if (!cache_.empty() && !parse_cache_mode(cache_, options.cache, error)) return false;
  // A drive without a file is valid but empty; attach() is what refuses it.
  if (file_.empty()) return true;
  image_ = open_image(file_, options, error);
  return image_ != nullptr;
}

bool Drive::attach(EngineError& error) {
  if (driver_ == "iscsi") return error.set("iSCSI volumes are not opened by this engine yet");
  if (attached_) return error.set("drive '{}' is already in use by another device", id());
  if (image_ == nullptr) return error.set("drive '{}' has no medium", id());
  attached_ = true;
  return true;
}

bool Drive::within(uint64_t offset, uint64_t length) const {
  const uint64_t size = this->length();
  // Subtracting after the first test avoids a sum that could wrap: with a size of 1000, 200 bytes
  // at 900 fail because 200 exceeds 100.
  return image_ != nullptr && offset <= size && length <= size - offset;
}

int Drive::read(uint64_t offset, std::span<uint8_t> buffer) {
  if (!within(offset, buffer.size())) return image_ ? -EIO : -ENOMEDIUM;
  return image_->read(offset, buffer);
}

int Drive::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!within(offset, bytes.size())) return image_ ? -EIO : -ENOMEDIUM;
  if (image_->read_only()) return -EROFS;
  return image_->write(offset, bytes);
}

int Drive::zero(uint64_t offset, uint64_t length) {
  if (!within(offset, length)) return image_ ? -EIO : -ENOMEDIUM;
  if (image_->read_only()) return -EROFS;
  return image_->zero(offset, length);
}

int Drive::truncate(uint64_t length) {
  if (image_ == nullptr) return -ENOMEDIUM;
  if (image_->read_only()) return -EROFS;
  return image_->truncate(length);
}

int Drive::flush() {
  if (image_ == nullptr) return -ENOMEDIUM;
  // A read-only image takes no writes from here, so a flush succeeds without asking it.
  return image_->read_only() ? 0 : image_->flush();
}

int Drive::perform(Request& request) {
  switch (request.op) {
    case Request::Op::kRead:
      return read(request.offset, request.buffer);
    case Request::Op::kWrite:
      return write(request.offset, request.buffer);
    case Request::Op::kZero:
      return zero(request.offset, request.length);
    case Request::Op::kFlush:
      return flush();
  }
  return -EINVAL;
}

void Drive::submit(Request& request, IoThread* thread, BottomHalf& done) {
  {
    const std::lock_guard lock(in_flight_mutex_);
    // Counted before the work is handed over, or drain() could see zero while the request has yet
    // to run.
    ++in_flight_;
  }
  auto work = [this, &request, &done] {
    // The result must be stored before the completion is scheduled, and the count falls last, so
    // that once drain() returns no worker still uses the request or `done`.
    request.result = perform(request);
    done.schedule();
    const std::lock_guard lock(in_flight_mutex_);
    // Notified with the mutex held, so a destructor waiting in drain() cannot go on to destroy the
    // condition variable during the call.
    if (--in_flight_ == 0) all_done_.notify_all();
  };
  if (thread != nullptr) {
    thread->run(std::move(work));
  } else {
    // Without a thread the result is there when submit() returns; only the completion is left to
    // the scheduler.
    work();
  }
}

void Drive::drain() {
  std::unique_lock lock(in_flight_mutex_);
  // Returns at once with none in flight. It waits for the runs, not for the callbacks of their
  // completions.
  all_done_.wait(lock, [this] { return in_flight_ == 0; });
}

void register_drive_types(TypeRegistry& registry) { registry.add(Drive::kType); }

}  // namespace tormel::engine::block
