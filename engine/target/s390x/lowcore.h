/*
 * Gives names and widths to the fields of the prefix area and accesses them in guest byte order.
 * read(), write() and the two PSW helpers go through map(), which turns the processor's prefix
 * into a host pointer after checking that the whole area lies in storage. A field's type is part
 * of its constant, so callers do not choose a width themselves.
 */
#pragma once

#include <concepts>
#include <cstdint>

#include "engine/platform/byte_order.h"
#include "engine/platform/error.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/psw.h"

// The assigned storage locations of the 8 KiB prefix area. The machine reaches them through the
// prefix, without translation or protection.
namespace tormel::engine::s390x::lowcore {

// A real address, typed by the width of what it holds.
template <std::unsigned_integral T>
struct Location {
  // The offset from the start of the prefix area. T is not stored; it exists so that read() and
  // write() take the width from the constant.
  uint32_t address;
};

// Offsets of the two 16-byte PSWs of one interruption class. In the pairs below the new PSW lies
// 0x80 above the old one.
struct PswPair {
  uint32_t old_psw;
  uint32_t new_psw;
};

inline constexpr PswPair kRestart{0x120, 0x1A0};
inline constexpr PswPair kExternal{0x130, 0x1B0};
inline constexpr PswPair kSupervisorCall{0x140, 0x1C0};
inline constexpr PswPair kProgram{0x150, 0x1D0};
inline constexpr PswPair kMachineCheck{0x160, 0x1E0};
inline constexpr PswPair kIo{0x170, 0x1F0};

inline constexpr Location<uint32_t> kExternalParameter{0x80};
inline constexpr Location<uint16_t> kExternalCpuAddress{0x84};
inline constexpr Location<uint16_t> kExternalCode{0x86};
inline constexpr Location<uint16_t> kSvcLength{0x88};
inline constexpr Location<uint16_t> kSvcCode{0x8A};
inline constexpr Location<uint16_t> kProgramLength{0x8C};
inline constexpr Location<uint16_t> kProgramCode{0x8E};
inline constexpr Location<uint32_t> kDataExceptionCode{0x90};
inline constexpr Location<uint16_t> kMonitorClass{0x94};
inline constexpr Location<uint8_t> kPerCode{0x96};
inline constexpr Location<uint8_t> kPerAtmid{0x97};
inline constexpr Location<uint64_t> kPerAddress{0x98};
inline constexpr Location<uint8_t> kExceptionAccessId{0xA0};
inline constexpr Location<uint8_t> kPerAccessId{0xA1};
inline constexpr Location<uint8_t> kOperandAccessId{0xA2};
inline constexpr Location<uint8_t> kArchitectureModeId{0xA3};
inline constexpr Location<uint64_t> kTranslationExceptionId{0xA8};
inline constexpr Location<uint64_t> kMonitorCode{0xB0};
inline constexpr Location<uint32_t> kSubsystemId{0xB8};
inline constexpr Location<uint32_t> kIoParameter{0xBC};
inline constexpr Location<uint32_t> kIoIdentification{0xC0};
inline constexpr Location<uint32_t> kFacilityList{0xC8};
inline constexpr Location<uint64_t> kMachineCheckCode{0xE8};
inline constexpr Location<uint64_t> kBreakingEventAddress{0x110};

// The save areas of STORE STATUS, at absolute addresses in the frame of absolute 0 or at the
// address a SIGP order names.
inline constexpr uint32_t kFprSaveArea = 0x1200;
// 16 floating-point registers of 8 bytes fill 0x1200 to 0x127F, and the general registers follow
// directly.
inline constexpr uint32_t kGprSaveArea = 0x1280;
inline constexpr uint32_t kPswSaveArea = 0x1300;
inline constexpr uint32_t kPrefixSaveArea = 0x1318;
inline constexpr uint32_t kFpcSaveArea = 0x131C;
inline constexpr uint32_t kTodProgrammableSaveArea = 0x1324;
inline constexpr uint32_t kCpuTimerSaveArea = 0x1328;
inline constexpr uint32_t kClockComparatorSaveArea = 0x1331;  // bits 0-55 of the comparator
inline constexpr uint32_t kAccessRegisterSaveArea = 0x1340;
inline constexpr uint32_t kControlRegisterSaveArea = 0x1380;

inline uint8_t* map(const CpuState& env) {
  // The prefix is widened to 64 bits first, so the sum cannot wrap around and pass the check.
  // Checking the full area once covers each offset defined above.
  if (uint64_t{env.prefix} + kPrefixAreaSize > env.storage.size()) {
    fatal("Could not map the assigned storage locations");
  }
  return &env.storage[env.prefix];
}

template <typename T>
T read(const CpuState& env, Location<T> location) {
  return load_be<T>(map(env) + location.address);
}

template <typename T>
void write(CpuState& env, Location<T> location, std::type_identity_t<T> value) {
  // T is deduced from `location` alone, because std::type_identity_t keeps `value` out of the
  // deduction. A narrower argument is widened to the field: an instruction length of 6 passed as
  // uint8_t is stored at 0x8C as the bytes 00 06.
  store_be(map(env) + location.address, value);
}

inline Psw read_psw(const CpuState& env, uint32_t address) {
  return s390_read_psw(map(env) + address);
}

// Stores the PSW as it is in `env` at the moment of the call, so it has to run before a new PSW is
// installed.
inline void write_current_psw(CpuState& env, uint32_t address) {
  s390_store_psw(env, map(env) + address);
}

}  // namespace tormel::engine::s390x::lowcore
