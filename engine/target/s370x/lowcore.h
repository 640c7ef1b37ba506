/*
 * Gives typed access to the fixed fields at the start of the prefix area. Each constant pairs an
 * offset with the width of its field, so `read` and `write` take the width from the constant, find
 * the host address through `map` and convert between host and big-endian order.
 */
#pragma once

#include <concepts>
#include <cstdint>

#include "engine/platform/byte_order.h"
#include "engine/platform/error.h"
#include "engine/target/s370x/cpu_state.h"

// The assigned storage locations. The machine reaches them through the prefix, without translation
// or protection.
namespace tormel::engine::s370x::lowcore {

// A real address, typed by the width of what it holds.
template <std::unsigned_integral T>
struct Location {
  uint32_t address;
};

struct PswPair {
  Location<uint64_t> old_psw;
  Location<uint64_t> new_psw;
};

// Restart has its new PSW at 0, before the old one at 8. In the other pairs the new PSW stands 64
// bytes after the old one, as 40 and 104 do.
inline constexpr PswPair kRestart{{8}, {0}};
inline constexpr PswPair kExternal{{24}, {88}};
inline constexpr PswPair kSupervisorCall{{32}, {96}};
inline constexpr PswPair kProgram{{40}, {104}};
inline constexpr PswPair kIo{{56}, {120}};

inline constexpr Location<uint64_t> kCsw{64};
inline constexpr Location<uint32_t> kCaw{72};
inline constexpr Location<uint32_t> kIntervalTimer{80};
inline constexpr Location<uint16_t> kExternalCpuAddress{132};
inline constexpr Location<uint16_t> kExternalCode{134};
inline constexpr Location<uint16_t> kSvcLength{136};
inline constexpr Location<uint16_t> kSvcCode{138};
inline constexpr Location<uint16_t> kProgramLength{140};
inline constexpr Location<uint16_t> kProgramCode{142};
inline constexpr Location<uint32_t> kTranslationExceptionAddress{144};
inline constexpr Location<uint8_t> kMonitorClass{149};
inline constexpr Location<uint8_t> kPerCode{150};
inline constexpr Location<uint32_t> kPerAddress{152};
inline constexpr Location<uint32_t> kMonitorCode{156};
inline constexpr Location<uint32_t> kChannelId{168};
inline constexpr Location<uint32_t> kIoAddress{184};

inline constexpr uint32_t kSize = 512;

// Looks the prefix up on each call, so a pointer kept across a change of prefix is stale. The one
// bound check covers every offset above.
inline uint8_t* map(const CpuState& env) {
  if (env.prefix + kSize > env.storage.size())
    fatal("Could not map the assigned storage locations");
  return &env.storage[env.prefix];
}

template <typename T>
T read(const CpuState& env, Location<T> location) {
  return load_be<T>(map(env) + location.address);
}

// `type_identity_t` keeps `value` out of the deduction, so T comes from `location` alone and a
// plain int can go to a 16-bit field.
template <typename T>
void write(CpuState& env, Location<T> location, std::type_identity_t<T> value) {
  store_be(map(env) + location.address, value);
}

}  // namespace tormel::engine::s370x::lowcore
