#pragma once

#include <cstdint>

#include "engine/target/s370x/storage_keys.h"
#include "engine/target/s390x/cpu_state.h"

// Storage keys, one for each 4 KiB frame. The processors and the channel update them from
// different threads, so every access to a key byte is atomic. Addresses are absolute unless
// named logical.
namespace tormel::engine::s390x {

using s370x::Access;
using s370x::kKeyAccessControl;
using s370x::kKeyAccessShift;
using s370x::kKeyBits;
using s370x::kKeyChange;
using s370x::kKeyFetchProtection;
using s370x::kKeyReference;

// CR0 bit 35: low-address protection; bit 38: fetch-protection override.
inline constexpr uint64_t kCr0LowAddressProtection = uint64_t{1} << (63 - 35);
inline constexpr uint64_t kCr0FetchProtectionOverride = uint64_t{1} << (63 - 38);

inline constexpr uint64_t kLargeFrameSize = uint64_t{1} << 20;

bool s390_has_key(const CpuState& env, uint64_t address);

// REQUIRES for the rest but the ranges: s390_has_key.
uint8_t s390_get_key(const CpuState& env, uint64_t address);
// Returns the previous key byte.
uint8_t s390_set_key(CpuState& env, uint64_t address, uint8_t key_byte);
// SET STORAGE KEY EXTENDED with the multiple-block control: every frame from `address` to the end
// of its 1 MiB block. Returns the address of the frame that follows.
uint64_t s390_set_keys_to_block_end(CpuState& env, uint64_t address, uint8_t key_byte);
// RESET REFERENCE BIT EXTENDED: the condition code, from the reference and change bits before.
unsigned s390_reset_reference(CpuState& env, uint64_t address);

// Checks a processor access with `key` (0-15) against the frame of `address`, and records it.
// Fetch-protection override exempts logical addresses 0-2047 from fetch protection.
ProgramCode s390_key_access(CpuState& env, uint64_t address, uint64_t logical, Access access,
                            uint8_t key);

// Whether low-address protection forbids a store to this logical address: 0-511 and 4096-4607.
bool s390_low_address_protected(const CpuState& env, uint64_t logical);

// The channel's forms, which work on exactly the frames of a range and stop at the end of
// storage. The check gives kNone or kProtection.
ProgramCode s390_key_check_range(const CpuState& env, uint64_t address, uint64_t length,
                                 Access access, uint8_t key);
void s390_key_mark_range(CpuState& env, uint64_t address, uint64_t length, Access access);

}  // namespace tormel::engine::s390x
