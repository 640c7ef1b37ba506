#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tormel::runtime {

// The last bytes of a stream, in a ring that is allocated once.
class Backlog {
 public:
  explicit Backlog(size_t capacity) : capacity_(capacity) { ring_.reserve(capacity); }

  void Append(std::string_view bytes) {
    const size_t room = std::min(capacity_ - ring_.size(), bytes.size());
    ring_ += bytes.substr(0, room);
    bytes.remove_prefix(room);
    while (!bytes.empty()) {
      const size_t count = bytes.copy(&ring_[oldest_], capacity_ - oldest_);
      oldest_ = (oldest_ + count) % capacity_;
      bytes.remove_prefix(count);
    }
  }

  // Oldest byte first.
  std::string Copy() const { return ring_.substr(oldest_).append(ring_, 0, oldest_); }

 private:
  const size_t capacity_;
  std::string ring_;
  size_t oldest_ = 0;  // Moves only once the ring is full.
};

}  // namespace tormel::runtime
