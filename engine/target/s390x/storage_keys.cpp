/*
 * Keeps one key byte for each 4 KiB frame: the access-control key in the high four bits, then
 * fetch protection, reference and change. A processor access is checked against one frame and
 * recorded in a single call, while a range is checked and marked by two separate calls.
 * Single-frame functions index the keys unchecked, so callers ask s390_has_key first; the range
 * functions clip to storage themselves.
 */
#include "engine/target/s390x/storage_keys.h"

#include <algorithm>
#include <atomic>

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kFetchOverrideLimit = 2048;
constexpr uint64_t kLowAddressLimit = 512;

// Takes a reference, not a value, so that the load itself is the atomic one.
uint8_t read_key(uint8_t& key_byte) { return std::atomic_ref(key_byte).load(); }

uint8_t& key_of(const CpuState& env, uint64_t address) {
  return env.storage_keys[address / kKeyBlockSize];
}

std::span<uint8_t> keys_of_range(const CpuState& env, uint64_t address, uint64_t length) {
  const uint64_t first = address / kKeyBlockSize;
  // Both tests protect the arithmetic below: length - 1 would wrap for an empty range, and end -
  // first for a start past storage.
  if (length == 0 || first >= env.storage_keys.size()) return {};
  // A range that would wrap ends at the end of storage.
  const uint64_t last_byte = length - 1 > ~address ? ~uint64_t{0} : address + length - 1;
  const uint64_t end = std::min<uint64_t>(last_byte / kKeyBlockSize + 1, env.storage_keys.size());
  return env.storage_keys.subspan(first, end - first);
}

bool permits(uint8_t key_byte, Access access, uint8_t key) {
  // Key 0 matches any frame. Otherwise the shift drops the lower bits, so 0x38 is compared as key
  // 3.
  if (key == 0 || key == key_byte >> kKeyAccessShift) return true;
  return access == Access::kLoad && !(key_byte & kKeyFetchProtection);
}

void record(uint8_t& key_byte, Access access) {
  const uint8_t bits = access == Access::kStore ? kKeyReference | kKeyChange : kKeyReference;
  if ((read_key(key_byte) & bits) == bits) return;  // the usual case needs no locked instruction
  // An atomic OR, so that bits another thread sets after the read above are not lost.
  std::atomic_ref(key_byte).fetch_or(bits);
}

}  // namespace

bool s390_has_key(const CpuState& env, uint64_t address) {
  return address / kKeyBlockSize < env.storage_keys.size();
}

uint8_t s390_get_key(const CpuState& env, uint64_t address) {
  return read_key(key_of(env, address));
}

uint8_t s390_set_key(CpuState& env, uint64_t address, uint8_t key_byte) {
  return std::atomic_ref(key_of(env, address)).exchange(key_byte & kKeyBits);
}

uint64_t s390_set_keys_to_block_end(CpuState& env, uint64_t address, uint8_t key_byte) {
  // Address 0xFC123 gives end 0x100000 and starts at frame 0xFC000, so four keys are set.
  const uint64_t end = (address | (kLargeFrameSize - 1)) + 1;
  for (uint64_t frame = address & ~uint64_t{kKeyBlockSize - 1}; frame < end;
       frame += kKeyBlockSize) {
    if (!s390_has_key(env, frame)) return frame;
    s390_set_key(env, frame, key_byte);
  }
  return end;
}

unsigned s390_reset_reference(CpuState& env, uint64_t address) {
  // One atomic step both clears the bit and yields the old byte, from which the code is made:
  // reference 0x04 counts 2 and change 0x02 counts 1.
  const uint8_t before =
      std::atomic_ref(key_of(env, address)).fetch_and(static_cast<uint8_t>(~kKeyReference));
  return (before & (kKeyReference | kKeyChange)) >> 1;
}

ProgramCode s390_key_access(CpuState& env, uint64_t address, uint64_t logical, Access access,
                            uint8_t key) {
  uint8_t& key_byte = key_of(env, address);
  const bool overridden = access == Access::kLoad && logical < kFetchOverrideLimit &&
                          (env.cregs[0] & kCr0FetchProtectionOverride);
  // A refused access returns before record, leaving reference and change as they were. The key is
  // found by absolute address, but the override goes by the logical one.
  if (!overridden && !permits(read_key(key_byte), access, key)) return ProgramCode::kProtection;
  record(key_byte, access);
  return ProgramCode::kNone;
}

bool s390_low_address_protected(const CpuState& env, uint64_t logical) {
  if (!(env.cregs[0] & kCr0LowAddressProtection)) return false;
  return logical < kLowAddressLimit ||
         (logical >= kKeyBlockSize && logical < kKeyBlockSize + kLowAddressLimit);
}

ProgramCode s390_key_check_range(const CpuState& env, uint64_t address, uint64_t length,
                                 Access access, uint8_t key) {
  // Frames past storage are left out, so kNone does not mean that the range exists.
  for (uint8_t& frame : keys_of_range(env, address, length)) {
    if (!permits(read_key(frame), access, key)) return ProgramCode::kProtection;
  }
  return ProgramCode::kNone;
}

void s390_key_mark_range(CpuState& env, uint64_t address, uint64_t length, Access access) {
  for (uint8_t& frame : keys_of_range(env, address, length)) record(frame, access);
}

}  // namespace tormel::engine::s390x
