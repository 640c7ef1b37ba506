#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/storage_access.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/dat.h"
#include "engine/target/s390x/storage_keys.h"

// Storage operands of instructions, by logical address under the current PSW. Everything here wraps
// at the end of the address space and raises access exceptions itself (translation, protection,
// addressing), before it changes anything.
// REQUIRES: the starting address is wrapped (CpuState::wrap; address1 and address2 do it).
namespace tormel::engine::s390x {

using s370x::tcg_program_interrupt_exit;

// A range of 1 to kKeyBlockSize bytes whose accessibility has been checked, so that its bytes can
// be used in any order without an exception. Valid until the instruction ends. What may be stored
// into may also be read.
using s370x::Field;
using SourceField = Field<const uint8_t>;
using TargetField = Field<uint8_t>;

// Lets the block executor see an instruction store into the block that is running.
inline void watch_store(CpuState& env, const uint8_t* host, uint64_t length) noexcept {
  const auto begin = reinterpret_cast<uintptr_t>(host);
  if (begin < env.running.code.end && begin + length > env.running.code.begin) [[unlikely]] {
    env.running.code_overwritten = true;
  }
}

// The host address of a range (length >= 1) that lies in one page which is ready for the access, or
// null. These never raise an exception; a null sends the caller down its general path.
inline const uint8_t* cached_for_read(const CpuState& env, uint64_t address,
                                      uint64_t length) noexcept {
  return env.tlb.find_for_read(address, length);
}
inline uint8_t* cached_for_write(CpuState& env, uint64_t address, uint64_t length) noexcept {
  uint8_t* host = env.tlb.find_for_write(address, length);
  if (host != nullptr) watch_store(env, host, length);
  return host;
}

// How many bytes, starting at `address`, share its access rights.
constexpr uint64_t bytes_to_block_end(uint64_t address) {
  return kKeyBlockSize - address % kKeyBlockSize;
}

// Program interruption codes of the access-register translation.
inline constexpr ProgramCode kAletSpecification = static_cast<ProgramCode>(0x28);
inline constexpr ProgramCode kAlenTranslation = static_cast<ProgramCode>(0x29);

// Where an operand lies when the instruction names its space instead of the PSW: the
// move-with-key and move-to-space instructions, LOAD USING REAL ADDRESS and the like.
enum class OperandSpace : uint8_t { kPrimary, kSecondary, kHome, kReal };

// The way an access is made.
struct AccessPath {
  OperandSpace space = OperandSpace::kReal;
  uint8_t key = 0;
  bool instruction_fetch = false;
};

// The path of an operand under the current PSW. `base` names the register whose access register
// selects the space in the access-register mode: ALET 0 is the primary space, 1 the secondary.
AccessPath current_path(const CpuState& env, uint8_t base = kZeroRegister);

// Whether the PSW is in the access-register mode, where each operand has a space of its own. The
// executors tell the access path which instruction the operands belong to, and the TLB serves no
// operand in it.
inline bool in_access_register_mode(const CpuState& env) noexcept {
  return env.psw.has(kPswDat) &&
         (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift == 1;
}

// The path of the operand of the running instruction that `address` belongs to.
AccessPath operand_path(const CpuState& env, uint64_t address);

// Instructions come from the primary space in the access-register and secondary-space modes.
AccessPath fetch_path(const CpuState& env);

// Whether the TLB that lookups use serves instruction fetches too.
inline bool fetch_uses_tlb(const CpuState& env) noexcept {
  if (!env.psw.has(kPswDat)) return true;
  const uint64_t space = (env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift;
  return space == 0 || space == 3;
}

// The host address of the halfword at `address`, fetched as an instruction (which needs 2 bytes to
// be accessible, and the rest of its frame for its length). Raises the access exception.
const uint8_t* fetch_host(CpuState& env, uint64_t address);

// Translates for `path` and checks protection, raising the access exception if there is one.
// Returns the host address, which is good up to the end of the 4 KiB frame. Caches the translation
// if the path is the current one.
uint8_t* translate_access(CpuState& env, const AccessPath& path, uint64_t address,
                          s370x::Access access);

// Must follow every change of the PSW key, its DAT bit, its address-space control or its addressing
// mode.
void psw_changed(CpuState& env);

// Must follow everything else that can change the outcome of a translation for this processor.
// Other processors' TLBs are purged through S390Cpu.
void dat_generation_bump(CpuState& env);

// Drops the translations of this processor that `purge` names. Blocks check their mapping again,
// since their code may lie in a page that lost its translation or its key.
void purge_own_tlb(CpuState& env, const TlbPurge& purge);

namespace general_path {
SourceField source_field(CpuState& env, uint64_t address, uint64_t length);
TargetField target_field(CpuState& env, uint64_t address, uint64_t length);
uint64_t load(CpuState& env, uint64_t address, uint64_t length);
void store(CpuState& env, uint64_t address, uint64_t length, uint64_t value);
}  // namespace general_path

inline SourceField source_field(CpuState& env, uint64_t address, uint64_t length) {
  if (const uint8_t* host = cached_for_read(env, address, length)) return {host, uint32_t(length)};
  return general_path::source_field(env, address, length);
}

// Also serves as the probe for store access: the range counts as changed from here on.
inline TargetField target_field(CpuState& env, uint64_t address, uint64_t length) {
  if (uint8_t* host = cached_for_write(env, address, length)) return {host, uint32_t(length)};
  return general_path::target_field(env, address, length);
}

// The same through a path of the instruction's choosing, never cached.
SourceField source_field(CpuState& env, const AccessPath& path, uint64_t address, uint64_t length);
TargetField target_field(CpuState& env, const AccessPath& path, uint64_t address, uint64_t length);

// Big-endian integers at any alignment.
template <std::unsigned_integral T>
[[gnu::always_inline]] inline T load(CpuState& env, uint64_t address) {
  if (const uint8_t* host = cached_for_read(env, address, sizeof(T))) return load_be<T>(host);
  return static_cast<T>(general_path::load(env, address, sizeof(T)));
}

template <std::unsigned_integral T>
[[gnu::always_inline]] inline void store(CpuState& env, uint64_t address,
                                         std::type_identity_t<T> value) {
  if (uint8_t* host = cached_for_write(env, address, sizeof(T))) return store_be<T>(host, value);
  general_path::store(env, address, sizeof(T), value);
}

// For the operands that must lie on a boundary of their own size.
inline uint64_t require_aligned(uint64_t address, uint64_t boundary) {
  if (address % boundary != 0) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  return address;
}

template <std::unsigned_integral T>
T load_aligned(CpuState& env, uint64_t address) {
  return load<T>(env, require_aligned(address, sizeof(T)));
}

template <std::unsigned_integral T>
void store_aligned(CpuState& env, uint64_t address, std::type_identity_t<T> value) {
  store<T>(env, require_aligned(address, sizeof(T)), value);
}

// Copies of 1 to kKeyBlockSize bytes.
void load_bytes(CpuState& env, uint64_t address, std::span<uint8_t> bytes);
void store_bytes(CpuState& env, uint64_t address, std::span<const uint8_t> bytes);

}  // namespace tormel::engine::s390x
