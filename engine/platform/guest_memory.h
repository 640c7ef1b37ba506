#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/platform/error.h"

namespace tormel::engine {

// The guest's absolute storage from address 0, initially zero. Host pages are taken only as the
// guest touches them.
class GuestMemory {
 public:
  static std::unique_ptr<GuestMemory> create(uint64_t size, EngineError& error);
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;
  ~GuestMemory();

  // Page aligned, and fixed for the life of the object.
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  bool contains(uint64_t address, uint64_t length) const {
    return address <= size_ && length <= size_ - address;
  }

  // Moves nothing and returns false unless the whole range lies in storage.
  bool write(uint64_t address, std::span<const uint8_t> bytes);

  // Makes all of it zero again, and gives the host its pages back.
  void clear();

 private:
  GuestMemory(uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint8_t* const data_;
  const uint64_t size_;
};

}  // namespace tormel::engine
