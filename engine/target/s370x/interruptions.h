#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"

// Which interruptions can be taken, and taking them.
namespace tormel::engine::s370x {

inline constexpr uint32_t kCr0EmergencySignal = word_bit(17);
inline constexpr uint32_t kCr0ExternalCall = word_bit(18);
inline constexpr uint32_t kCr0ClockComparator = word_bit(20);
inline constexpr uint32_t kCr0CpuTimer = word_bit(21);
inline constexpr uint32_t kCr0IntervalTimer = word_bit(24);

// Whether the PSW and control register 2 let the channel interrupt.
bool s370_channel_enabled(const CpuState& env, unsigned channel);

// REQUIRES for these three: the big lock is held.
bool s370_cpu_has_ext_int(const CpuState& env);
bool s370_cpu_has_io_int(const CpuState& env);
bool s370_cpu_has_int(const CpuState& env);

// Must follow every change of the masks: requests delivery if anything has become deliverable.
void s370_check_pending_interrupts(CpuState& env);

// Makes a condition of CpuState::pending_int pending. Any thread may call these three.
void s370_raise_pending(CpuState& env, uint32_t pending_bit);
// REQUIRES: source < kMaxCpuAddresses.
void cpu_inject_emergency_signal(CpuState& env, uint16_t source);
// Refused while another external call is pending.
bool cpu_inject_external_call(CpuState& env, uint16_t source);

// Leaves a program interruption pending for the instruction of `length` bytes at `address`.
void make_program_interruption_pending(CpuState& env, ProgramCode code, uint32_t address,
                                       uint8_t length);

// Takes the pending exception and then every deliverable interruption, and halts or wakes the
// processor as the last PSW says. Stops early, with an exception pending, at an invalid new PSW.
void s370_cpu_exec_interrupt(CpuState& env);

}  // namespace tormel::engine::s370x
