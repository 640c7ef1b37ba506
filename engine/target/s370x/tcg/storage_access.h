#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/storage_keys.h"

// Storage operands of instructions, by logical address under the current PSW. Everything here wraps
// at the end of the address space and raises access exceptions itself, before it changes anything.
// REQUIRES: the starting address is wrapped (CpuState::wrap; address1 and address2 do it).
namespace tormel::engine::s370x {

// Lets the block executor see an instruction store into the block that is running.
inline void watch_store(CpuState& env, const uint8_t* host, uint32_t length) noexcept {
  const auto begin = reinterpret_cast<uintptr_t>(host);
  if (begin < env.running.code.end && begin + length > env.running.code.begin) [[unlikely]] {
    env.running.code_overwritten = true;
  }
}

// The host address of a range (length >= 1) that lies in one page which is ready for the access, or
// null. These never raise an exception; a null sends the caller down its general path.
inline const uint8_t* cached_for_read(const CpuState& env, uint32_t address,
                                      uint32_t length) noexcept {
  return env.tlb.find_for_read(address, length);
}
inline uint8_t* cached_for_write(CpuState& env, uint32_t address, uint32_t length) noexcept {
  uint8_t* host = env.tlb.find_for_write(address, length);
  if (host != nullptr) watch_store(env, host, length);
  return host;
}

// How many bytes, starting at `address`, share its access rights.
constexpr uint32_t bytes_to_block_end(uint32_t address) {
  return kKeyBlockSize - address % kKeyBlockSize;
}

// A range of 1 to kKeyBlockSize bytes whose accessibility has been checked, so that its bytes can
// be used in any order without an exception. Valid until the instruction ends. What may be stored
// into may also be read.
template <typename Byte>
class Field {
 public:
  Field(Byte* whole, uint32_t length) : first_(whole), first_length_(length), length_(length) {}
  Field(Byte* first, uint32_t first_length, Byte* second, uint32_t length)
      : first_(first), second_(second), first_length_(first_length), length_(length) {}

  uint32_t size() const { return length_; }
  Byte& operator[](uint32_t offset) const {
    return offset < first_length_ ? first_[offset] : second_[offset - first_length_];
  }
  // Null when the field lies in two pieces of host memory.
  Byte* contiguous() const { return first_length_ == length_ ? first_ : nullptr; }

 private:
  Byte* first_;
  Byte* second_ = nullptr;
  uint32_t first_length_;
  uint32_t length_;
};

using SourceField = Field<const uint8_t>;
using TargetField = Field<uint8_t>;

namespace general_path {
SourceField source_field(CpuState& env, uint32_t address, uint32_t length);
TargetField target_field(CpuState& env, uint32_t address, uint32_t length);
uint64_t load(CpuState& env, uint32_t address, uint32_t length);
void store(CpuState& env, uint32_t address, uint32_t length, uint64_t value);
}  // namespace general_path

inline SourceField source_field(CpuState& env, uint32_t address, uint32_t length) {
  if (const uint8_t* host = cached_for_read(env, address, length)) return {host, length};
  return general_path::source_field(env, address, length);
}

// Also serves as the probe for store access: the range counts as changed from here on.
inline TargetField target_field(CpuState& env, uint32_t address, uint32_t length) {
  if (uint8_t* host = cached_for_write(env, address, length)) return {host, length};
  return general_path::target_field(env, address, length);
}

// Big-endian integers at any alignment.
template <std::unsigned_integral T>
[[gnu::always_inline]] inline T load(CpuState& env, uint32_t address) {
  if (const uint8_t* host = cached_for_read(env, address, sizeof(T))) return load_be<T>(host);
  return static_cast<T>(general_path::load(env, address, sizeof(T)));
}

template <std::unsigned_integral T>
[[gnu::always_inline]] inline void store(CpuState& env, uint32_t address,
                                         std::type_identity_t<T> value) {
  if (uint8_t* host = cached_for_write(env, address, sizeof(T))) return store_be<T>(host, value);
  general_path::store(env, address, sizeof(T), value);
}

// For the operands that must lie on a boundary of their own size.
template <std::unsigned_integral T>
T load_aligned(CpuState& env, uint32_t address) {
  return load<T>(env, require_aligned(address, sizeof(T)));
}

template <std::unsigned_integral T>
void store_aligned(CpuState& env, uint32_t address, std::type_identity_t<T> value) {
  store<T>(env, require_aligned(address, sizeof(T)), value);
}

// Copies of 1 to kKeyBlockSize bytes.
void load_bytes(CpuState& env, uint32_t address, std::span<uint8_t> bytes);
void store_bytes(CpuState& env, uint32_t address, std::span<const uint8_t> bytes);

}  // namespace tormel::engine::s370x
