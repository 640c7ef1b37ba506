#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"

// The PSW swaps of the interruption classes. Each stores the current PSW as the class's old PSW
// with what identifies the interruption, then installs the new PSW; an invalid new PSW is
// installed too, and the kSpecification returned is the caller's program interruption to deliver.
namespace tormel::engine::s390x {

// Program interruption codes that System/370 does not have.
inline constexpr ProgramCode kAsceTypeException = static_cast<ProgramCode>(0x38);
inline constexpr ProgramCode kRegionFirstTranslation = static_cast<ProgramCode>(0x39);
inline constexpr ProgramCode kRegionSecondTranslation = static_cast<ProgramCode>(0x3A);
inline constexpr ProgramCode kRegionThirdTranslation = static_cast<ProgramCode>(0x3B);

// External interruption codes.
inline constexpr uint16_t kExternalEmergencySignal = 0x1201;
inline constexpr uint16_t kExternalCall = 0x1202;
inline constexpr uint16_t kExternalClockComparator = 0x1004;
inline constexpr uint16_t kExternalCpuTimer = 0x1005;
inline constexpr uint16_t kExternalServiceSignal = 0x2401;

// The program old PSW holds the address the interruption leaves behind (the instruction itself
// for nullification, the next one for suppression and completion); `length` is the instruction
// length in bytes, or 0. Translation exceptions and DAT protection also store
// env.translation_exception_id.
ProgramCode s390_program_interruption(CpuState& env, ProgramCode code, uint8_t length);

ProgramCode s390_svc_interruption(CpuState& env, uint8_t number, uint8_t length);

// The external interruption that is pending and enabled (PSW bit 7 and its CR0 subclass mask)
// with the highest priority, as its code, or 0.
uint16_t s390_enabled_external(const CpuState& env);

// Takes the interruption that s390_enabled_external names out of pending and delivers it. A clock
// comparator or CPU timer interruption is taken out too: the timers raise it again while their
// condition lasts. REQUIRES: s390_enabled_external(env) != 0, under the big lock unless it names
// the clock comparator or the CPU timer, which are the processor's own.
ProgramCode s390_external_interruption(CpuState& env);

// Whether an I/O interruption of `isc` (0-7) is enabled: PSW bit 6 and CR6 bit 32 + isc.
bool s390_io_enabled(const CpuState& env, uint8_t isc);

ProgramCode s390_io_interruption(CpuState& env, uint32_t subsystem_id, uint32_t parameter,
                                 uint32_t identification);

// Whether a channel report may interrupt: PSW bit 13 and CR14 bit 35.
bool s390_channel_report_enabled(const CpuState& env);

// The only machine check this machine has: channel report pending.
ProgramCode s390_channel_report_interruption(CpuState& env);

ProgramCode s390_restart_interruption(CpuState& env);

// The classes that may be pending between instructions, highest priority first.
enum class InterruptionClass : uint8_t { kNone, kMachineCheck, kExternal, kIo, kRestart };

// Which class to deliver now. `io_subclasses` has bit 0x80 >> isc set for each interruption
// subclass with an I/O interruption pending.
InterruptionClass s390_next_interruption(const CpuState& env, uint8_t io_subclasses,
                                         bool channel_report_pending);

// A wait that no maskable interruption can end: only a restart or a reset.
bool s390_in_disabled_wait(const CpuState& env);

}  // namespace tormel::engine::s390x
