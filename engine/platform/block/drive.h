#pragma once

#include <condition_variable>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "engine/platform/backends.h"
#include "engine/platform/block/image.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/user_objects.h"

namespace tormel::engine::block {

// One request of a device to its drive. It must stay put until its completion has run.
struct Request {
  enum class Op { kRead, kWrite, kZero, kFlush };

  Op op = Op::kRead;
  uint64_t offset = 0;
  // Read into, or written from.
  std::span<uint8_t> buffer;
  // Of a zeroed range.
  uint64_t length = 0;
  // 0 or a negative errno once the completion is scheduled.
  int result = 0;
};

// "-drive if=none": an image opened at start-up for one device. iSCSI drives are held unopened.
// Requests past the image's end fail with -EIO, writes to a read-only image with -EROFS.
class Drive : public BlockBackend {
 public:
  static const TypeInfo kType;

  Drive() : BlockBackend(kType) {}
  ~Drive() override;

  bool realize(EngineError& error) override;

  // Claims the drive for a device, which fails when another device has it, when it holds no
  // image, or when the image is not opened here (iSCSI).
  bool attach(EngineError& error);

  // Null for a drive without a medium or an iSCSI drive.
  Image* image() const { return image_.get(); }
  // For tests, which wrap the image to count or fail requests: puts `image` in the place of the
  // one opened, which is returned. REQUIRES: no request in flight.
  std::unique_ptr<Image> replace_image(std::unique_ptr<Image> image) {
    image.swap(image_);
    return image;
  }
  uint64_t length() const { return image_ ? image_->length() : 0; }
  bool read_only() const { return !image_ || image_->read_only(); }

  // Synchronous requests, from the main loop.
  int read(uint64_t offset, std::span<uint8_t> buffer);
  int write(uint64_t offset, std::span<const uint8_t> bytes);
  int zero(uint64_t offset, uint64_t length);
  int truncate(uint64_t length);
  int flush();

  // Runs the request on `thread`, or at once without one, and then only schedules `done`, whose
  // callback finds the result in the request. Any thread may call it. The request and `done` must
  // outlive the request's run: a device drains its drive before it goes.
  void submit(Request& request, IoThread* thread, BottomHalf& done);

  // Waits until every submitted request has run.
  void drain();

 private:
  static void class_init(ObjectClass& klass);
  template <typename Value>
  static void hold(ObjectClass& klass, std::initializer_list<std::string> names);
  int perform(Request& request);
  bool within(uint64_t offset, uint64_t length) const;

  std::string file_;
  std::string format_;
  std::string cache_;
  std::string media_;
  bool readonly_ = false;
  std::string driver_;
  std::map<std::string, std::string> held_;
  bool attached_ = false;
  std::unique_ptr<Image> image_;

  std::mutex in_flight_mutex_;
  std::condition_variable all_done_;
  size_t in_flight_ = 0;
};

// Adds "drive-none".
void register_drive_types(TypeRegistry& registry);

}  // namespace tormel::engine::block
