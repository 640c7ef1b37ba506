#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/platform/block/drive.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {

// A blank image of `bytes` made anew in `dir`; it takes no room until written.
inline std::string blank_image(const test::TempDir& dir, uint64_t bytes, const std::string& name) {
  const std::string path = dir.Path(name);
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0) << path;
  close(fd);
  return path;
}

// Counts the requests (in 512-byte blocks) that reach the image, fails them when asked, and holds them at a gate.
class WatchedImage : public block::Image {
 public:
  explicit WatchedImage(std::unique_ptr<block::Image> inner)
      : Image(inner->path(), inner->read_only()), inner_(std::move(inner)) {}

  uint64_t length() const override { return inner_->length(); }
  int read(uint64_t offset, std::span<uint8_t> buffer) override {
    pass_gate();
    reads.push_back(buffer.size() / 512);
    if (fail || fail_reads > 0) {
      if (fail_reads > 0) --fail_reads;
      return -EIO;
    }
    return inner_->read(offset, buffer);
  }
  int write(uint64_t offset, std::span<const uint8_t> bytes) override {
    pass_gate();
    writes.push_back(bytes.size() / 512);
    return fail || fail_writes ? -EIO : inner_->write(offset, bytes);
  }
  int zero(uint64_t offset, uint64_t length) override {
    pass_gate();
    zeroes.push_back(length / 512);
    return fail ? -EIO : inner_->zero(offset, length);
  }

  void close_gate() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open_gate() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }

  // Written by the I/O thread; read by the test once the requests are done.
  std::vector<uint64_t> reads, writes, zeroes;
  std::atomic<bool> fail = false;
  std::atomic<bool> fail_writes = false;
  // The next so many reads fail.
  std::atomic<int> fail_reads = 0;

 private:
  void pass_gate() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return !closed_; });
  }

  std::unique_ptr<block::Image> inner_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

// Puts a watched image in the place of the drive's own and returns it; the drive owns it.
inline WatchedImage* watch_drive(block::Drive& drive) {
  auto watched = std::make_unique<WatchedImage>(drive.replace_image(nullptr));
  WatchedImage* image = watched.get();
  drive.replace_image(std::move(watched));
  return image;
}

}  // namespace tormel::engine::s390x
