#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"

// Program-event recording. Only the interpreter records events, so it runs whenever one is enabled.
namespace tormel::engine::s370x {

// The events as they stand in the PER code and in the first byte of control register 9.
inline constexpr uint8_t kPerSuccessfulBranch = 0x80;
inline constexpr uint8_t kPerInstructionFetch = 0x40;
inline constexpr uint8_t kPerStorageAlteration = 0x20;
inline constexpr uint8_t kPerAnyEvent =
    kPerSuccessfulBranch | kPerInstructionFetch | kPerStorageAlteration;

inline bool per_enabled(const CpuState& env, uint8_t events) {
  return env.psw.has(kPswPer) && (env.cregs[9] >> 24 & events) != 0;
}

// Must follow a change that may enable events: stores are watched on the general path only.
inline void per_controls_changed(CpuState& env) {
  if (per_enabled(env, kPerStorageAlteration)) env.tlb.flush_all();
}

inline void per_branch(CpuState& env) {
  if (per_enabled(env, kPerSuccessfulBranch)) env.per_code |= kPerSuccessfulBranch;
}

// Records `event` if the range meets the area from control register 10 to control register 11,
// which may wrap around the end of storage.
inline void per_storage_event(CpuState& env, uint8_t event, uint32_t address, uint32_t length) {
  if (!per_enabled(env, event)) return;
  const uint32_t start = env.cregs[10];
  const bool starts_inside = env.wrap(address - start) <= env.wrap(env.cregs[11] - start);
  if (starts_inside || env.wrap(start - address) < length) env.per_code |= event;
}

}  // namespace tormel::engine::s370x
