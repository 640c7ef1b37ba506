/*
 * Keeps one key byte for each 2048-byte block of storage and reads or changes it with atomic
 * operations. The processor goes through s370_key_access, which checks one block, records the
 * access for the whole page and tells which later accesses may skip the check. The range forms
 * split this into a check that changes nothing and a separate marking step.
 */
#include "engine/target/s370x/storage_keys.h"

#include <algorithm>
#include <atomic>

namespace tormel::engine::s370x {
namespace {

uint8_t read_key(uint8_t& key_byte) { return std::atomic_ref(key_byte).load(); }

uint8_t& key_of(const CpuState& env, uint32_t address) {
  return env.storage_keys[address / kKeyBlockSize];
}

// The end is computed in 64 bits: 0x1800 plus 0xFFFFFFFF would wrap to block 2, below the first
// block 3, and the range would come out empty and unchecked. An empty range or a start beyond
// storage gives an empty span.
std::span<uint8_t> keys_of_range(const CpuState& env, uint32_t address, uint32_t length) {
  const size_t first = address / kKeyBlockSize;
  if (length == 0 || first >= env.storage_keys.size()) return {};
  const size_t last = (uint64_t{address} + length - 1) / kKeyBlockSize;
  return env.storage_keys.subspan(first, std::min(last + 1, env.storage_keys.size()) - first);
}

// Key 0 matches everything. With key 1, a block of 0x20 still permits loads, one of 0x28 permits
// nothing.
bool permits(uint8_t key_byte, Access access, uint8_t key) {
  if (key == 0 || key == key_byte >> kKeyAccessShift) return true;
  return access == Access::kLoad && !(key_byte & kKeyFetchProtection);
}

// Returns the key byte as it is afterwards.
uint8_t record(uint8_t& key_byte, Access access) {
  const uint8_t bits = access == Access::kStore ? kKeyReference | kKeyChange : kKeyReference;
  const uint8_t current = read_key(key_byte);
  if ((current & bits) == bits) return current;  // the usual case needs no locked instruction
  // fetch_or returns the byte from before, so the bits are added again to give the value
  // afterwards.
  return std::atomic_ref(key_byte).fetch_or(bits) | bits;
}

}  // namespace

bool s370_has_key(const CpuState& env, uint32_t address) {
  return address / kKeyBlockSize < env.storage_keys.size();
}

uint8_t s370_get_key(const CpuState& env, uint32_t address) {
  return read_key(key_of(env, address));
}

uint8_t s370_set_key(CpuState& env, uint32_t address, uint8_t key_byte) {
  return std::atomic_ref(key_of(env, address)).exchange(key_byte & kKeyBits);
}

uint8_t s370_reset_reference(CpuState& env, uint32_t address) {
  return std::atomic_ref(key_of(env, address)).fetch_and(static_cast<uint8_t>(~kKeyReference));
}

ProgramCode s370_key_access(CpuState& env, uint32_t address, Access access, Reuse& reuse,
                            uint8_t key) {
  if (!permits(s370_get_key(env, address), access, key)) return ProgramCode::kProtection;
  // A reused translation covers both blocks and does not come back here, so both must be recorded
  // and permitted now.
  for (uint8_t& block : keys_of_range(env, address & kPageMask, kPageSize)) {
    const uint8_t key_byte = record(block, access);
    reuse.load &= permits(key_byte, Access::kLoad, key);
    // The first store must come back here to set the change bits.
    reuse.store &= permits(key_byte, Access::kStore, key) && (key_byte & kKeyChange);
  }
  return ProgramCode::kNone;
}

ProgramCode s370_key_check_range(const CpuState& env, uint32_t address, uint32_t length,
                                 Access access, uint8_t key) {
  for (uint8_t& block : keys_of_range(env, address, length)) {
    if (!permits(read_key(block), access, key)) return ProgramCode::kProtection;
  }
  return ProgramCode::kNone;
}

void s370_key_mark_range(CpuState& env, uint32_t address, uint32_t length, Access access) {
  for (uint8_t& block : keys_of_range(env, address, length)) record(block, access);
}

}  // namespace tormel::engine::s370x
