/*
 * Guest storage is one private anonymous mapping, made on creation, unmapped on destruction and
 * bounds-checked on writes.
 */
#include "engine/platform/guest_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace tormel::engine {

std::unique_ptr<GuestMemory> GuestMemory::create(uint64_t size, EngineError& error) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) {
    error.set_errno(fmt::format("cannot set up {} bytes of guest memory", size));
    return nullptr;
  }
  return std::unique_ptr<GuestMemory>(new GuestMemory(static_cast<uint8_t*>(data), size));
}

GuestMemory::~GuestMemory() { munmap(data_, size_); }

bool GuestMemory::write(uint64_t address, std::span<const uint8_t> bytes) {
  // The check subtracts instead of adding, so a huge address cannot wrap: with size 100, address
  // 90 and length 20 it finds 20 > 10 and refuses.
  if (!contains(address, bytes.size())) return false;
  std::ranges::copy(bytes, data_ + address);
  return true;
}

// A private anonymous mapping reads as zeros where its pages were dropped.
void GuestMemory::clear() {
  // The fallback also zeroes storage but touches each page.
  if (madvise(data_, size_, MADV_DONTNEED) != 0) std::memset(data_, 0, size_);
}

}  // namespace tormel::engine
