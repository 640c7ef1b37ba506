#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "engine/platform/byte_order.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/interlocked_lock.h"
#include "engine/target/s390x/tcg/storage_access.h"

// What the fixed-point, logical, comparing and rotating families share: general registers at either
// width and the sources of their second operands. One handler template serves every form of an
// operation: add<int64_t, register2<int32_t>> is AGFR, add<int32_t, storage2<int16_t>> is AH.
//
// A width type T says how much of a register an instruction works on: 32-bit types are bits 32-63
// (bits 0-31 stay as they are), 64-bit types the whole register. Sources return the operand at its
// own width and type; converting it to the operation's T extends it with its sign or with zeros.
//
// The names live in their own namespace: the other families have sources of the same names.
namespace tormel::engine::s390x::fixed {

template <typename T>
concept Width = std::integral<T> &&(sizeof(T) == 4 || sizeof(T) == 8);

template <Width T>
inline T get(const CpuState& env, unsigned r) noexcept {
  return static_cast<T>(env.gpr[r]);
}

template <Width T>
inline void put(CpuState& env, unsigned r, T value) noexcept {
  if constexpr (sizeof(T) == 8) {
    env.gpr[r] = static_cast<uint64_t>(value);
  } else {
    env.set_low(r, static_cast<uint32_t>(value));
  }
}

// Second operands. Register sources read as much of the register as their type is wide.
template <std::integral V>
inline V register2(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.gpr[in.r2]);
}

template <std::integral V>
inline V high2(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.high(in.r2));
}

// The immediate field I2, which the decoder has extended with its sign; V keeps as much of it as it
// is wide, so that immediate2<uint16_t> is the unsigned 16-bit immediate.
template <std::integral V>
inline V immediate2(CpuState&, const Instruction& in) noexcept {
  return static_cast<V>(in.i2);
}

template <std::integral V>
[[gnu::always_inline]] inline V storage2(CpuState& env, const Instruction& in) {
  return static_cast<V>(load<std::make_unsigned_t<V>>(env, address2(env, in)));
}

inline uint64_t require_aligned_address(uint64_t address, uint64_t boundary) {
  if (address % boundary != 0) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  return address;
}

// An operand at I2 halfwords from the instruction, on a boundary of its own size.
template <std::integral V>
inline V relative_long2(CpuState& env, const Instruction& in) {
  const uint64_t address = relative_address(env, in, in.i2);
  return static_cast<V>(
      load<std::make_unsigned_t<V>>(env, require_aligned_address(address, sizeof(V))));
}

// For the noexcept clause of a handler over a source.
template <auto kSource>
inline constexpr bool kNeverRaises =
    std::is_nothrow_invocable_v<decltype(kSource), CpuState&, const Instruction&>;

// The condition code of logical arithmetic: +1 for a result that is not zero, +2 for a carry.
// Subtraction adds the complement with a carry of one, so that no borrow is a carry.
template <std::unsigned_integral U>
inline U add_logical_carry(CpuState& env, U first, U second, bool carry_in) noexcept {
  U sum;
  const bool first_carry = __builtin_add_overflow(first, second, &sum);
  const bool second_carry = __builtin_add_overflow(sum, static_cast<U>(carry_in), &sum);
  const bool carry = first_carry || second_carry;
  env.cc.set_logical(sum != 0, carry);
  return sum;
}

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
