#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"

// Storage keys. The processor and the channel update them from different threads, so every access
// to a key byte is atomic. All addresses here are absolute.
namespace tormel::engine::s370x {

inline constexpr uint32_t kKeyBlockSize = 2048;

inline constexpr unsigned kKeyAccessShift = 4;
inline constexpr uint8_t kKeyAccessControl = 0xF0;
inline constexpr uint8_t kKeyFetchProtection = 0x08;
inline constexpr uint8_t kKeyReference = 0x04;
inline constexpr uint8_t kKeyChange = 0x02;
inline constexpr uint8_t kKeyBits = 0xFE;

// Instruction fetches are checked and recorded like loads.
enum class Access : uint8_t { kLoad, kStore };

// The accesses that may use a translation again without coming back for a check.
struct Reuse {
  bool load = true;
  bool store = true;
};

bool s370_has_key(const CpuState& env, uint32_t address);

// REQUIRES: s370_has_key.
uint8_t s370_get_key(const CpuState& env, uint32_t address);
// Both return the previous key byte.
uint8_t s370_set_key(CpuState& env, uint32_t address, uint8_t key_byte);
uint8_t s370_reset_reference(CpuState& env, uint32_t address);

// Checks a processor access with `key` (0-15) against the block of `address`; records it for both
// blocks of the page, and narrows `reuse` to what holds for the whole page.
// REQUIRES: the whole page has keys.
ProgramCode s370_key_access(CpuState& env, uint32_t address, Access access, Reuse& reuse,
                            uint8_t key);

// The channel's forms, which work on exactly the blocks of a range and stop at the end of storage.
// The check gives kNone or kProtection.
ProgramCode s370_key_check_range(const CpuState& env, uint32_t address, uint32_t length,
                                 Access access, uint8_t key);
void s370_key_mark_range(CpuState& env, uint32_t address, uint32_t length, Access access);

}  // namespace tormel::engine::s370x
