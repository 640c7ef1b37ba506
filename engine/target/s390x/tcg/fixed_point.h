#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/interlocked_lock.h"
#include "engine/target/s390x/tcg/storage_access.h"

// What the fixed-point, logical, comparing and rotating families share: general registers at either
// width and the sources of their second operands. One handler template serves every form of an
// operation: add<int64_t, register2<int32_t>> is AGFR, add<int32_t, storage2<int16_t>> is AH.
//
// A width type T says how much of a register an instruction works on: 32-bit types are bits 32-63
// (bits 0-31 stay as they are), 64-bit types the whole register. A source reads the operand at the
// width of its own type and extends it with its sign if that type has one; the operation takes as
// much of it as its T is wide.
//
// The names live in their own namespace: the other families have sources of the same names.
namespace tormel::engine::s390x::fixed {

using fixed_point_instructions::add_logical_carry;
using fixed_point_instructions::get;
using fixed_point_instructions::put;
using fixed_point_instructions::Width;

// Second operands, read as load_store_instructions.h reads them. immediate2 keeps as much of the
// immediate field I2, which the decoder has extended with its sign, as its type is wide, so that
// immediate2<uint16_t> is the unsigned 16-bit immediate.
template <std::integral V>
inline constexpr auto register2 =
    load_store_instructions::register_source<V, CpuState, Instruction>;
template <std::integral V>
inline constexpr auto immediate2 =
    load_store_instructions::immediate_source<V, CpuState, Instruction>;
template <std::integral V>
inline constexpr auto storage2 = load_store_instructions::storage_source<V, CpuState, Instruction>;
template <std::integral V>
inline constexpr auto relative_long2 =
    load_store_instructions::relative_long_source<V, CpuState, Instruction>;

template <std::integral V>
inline V high2(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.high(in.r2));
}

// For the noexcept clause of a handler over a source.
template <auto kSource>
inline constexpr bool kNeverRaises =
    fixed_point_instructions::kNeverRaises<kSource, CpuState, Instruction>;

// Updates an aligned storage operand of type U in one interlocked step, as the interlocked-access
// facility makes the storage-immediate arithmetic and logical instructions do, and returns what it
// held before. `update` computes the new value from the old one; it may run more than once.
template <std::unsigned_integral U, typename Update>
inline U update_interlocked(CpuState& env, uint64_t address, Update update) {
  TargetField field = target_field(env, address, sizeof(U));
  uint8_t* host = field.contiguous();
  if (host == nullptr || address % sizeof(U) != 0) {
    // Not aligned: the update is not interlocked.
    U old = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) old = old << 8 | field[i];
    const U updated = update(old);
    for (unsigned i = 0; i < sizeof(U); ++i) field[i] = updated >> (8 * (sizeof(U) - 1 - i));
    return old;
  }
  const InterlockedLock lock(host);
  std::atomic_ref<U> word(*reinterpret_cast<U*>(host));
  U stored = word.load(std::memory_order_relaxed);
  for (;;) {
    const U old = load_be<U>(reinterpret_cast<const uint8_t*>(&stored));
    U replacement;
    store_be<U>(reinterpret_cast<uint8_t*>(&replacement), update(old));
    if (word.compare_exchange_weak(stored, replacement, std::memory_order_seq_cst)) return old;
  }
}

}  // namespace tormel::engine::s390x::fixed
