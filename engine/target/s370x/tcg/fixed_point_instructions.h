#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "engine/target/s370x/tcg/load_store_instructions.h"

// The binary arithmetic that both processors share, as templates over the processor's state and
// instruction and over the width they work at. A width type T says how much of a register an
// instruction works on: a 32-bit type the right word (on a 64-bit register the left word stays), a
// 64-bit type the whole register, which only the z/Architecture has. kSource gives the second
// operand at its own width and type; converting it to T extends it with its sign or with zeros.
//
// The handlers are declared inline so that the executor's step functions hold them whole, as they
// hold file-local ones.
namespace tormel::engine::fixed_point_instructions {

template <typename T>
concept Width = std::integral<T> &&(sizeof(T) == 4 || sizeof(T) == 8);

template <auto kSource, class Env, class In>
inline constexpr bool kNeverRaises =
    std::is_nothrow_invocable_v<decltype(kSource), Env&, const In&>;

template <Width T, class Env>
inline T get(const Env& env, unsigned r) noexcept {
  return static_cast<T>(env.gpr[r]);
}

template <Width T, class Env>
inline void put(Env& env, unsigned r, T value) noexcept {
  load_store_instructions::set_register_part<std::make_unsigned_t<T>, 0>(
      env, r, static_cast<std::make_unsigned_t<T>>(value));
}

// Wide enough for the exact result of adding or subtracting two 32-bit numbers.
using Exact = int64_t;

// Stores a signed 32-bit result and sets the condition code from its exact value: 3 when it does
// not fit, otherwise by its sign.
template <class Env>
inline void put_exact(Env& env, unsigned r, Exact exact) noexcept {
  put<int32_t>(env, r, static_cast<int32_t>(exact));
  env.cc.set_arithmetic(exact);
}

// R1 = R1 + second operand. At 64 bits the host's overflow flag is cheaper than arithmetic on
// 128 bits.
template <Width T, auto kSource, class Env, class In>
inline void add(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  if constexpr (sizeof(T) == 8) {
    int64_t sum;
    const bool overflow =
        __builtin_add_overflow(get<T>(env, in.r1), static_cast<T>(kSource(env, in)), &sum);
    put<T>(env, in.r1, sum);
    env.cc.set_wide_arithmetic(sum, overflow);
  } else {
    const Exact second = static_cast<T>(kSource(env, in));
    put_exact(env, in.r1, get<T>(env, in.r1) + second);
  }
}

template <Width T, auto kSource, class Env, class In>
inline void subtract(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  if constexpr (sizeof(T) == 8) {
    int64_t difference;
    const bool overflow =
        __builtin_sub_overflow(get<T>(env, in.r1), static_cast<T>(kSource(env, in)), &difference);
    put<T>(env, in.r1, difference);
    env.cc.set_wide_arithmetic(difference, overflow);
  } else {
    const Exact second = static_cast<T>(kSource(env, in));
    put_exact(env, in.r1, get<T>(env, in.r1) - second);
  }
}

// The condition code of logical arithmetic: +1 for a result that is not zero, +2 for a carry.
// Subtraction adds the complement with a carry of one, so that no borrow is a carry.
template <std::unsigned_integral U, class Env>
inline U add_logical_carry(Env& env, U first, U second, bool carry_in) noexcept {
  if constexpr (sizeof(U) == 4) {
    const uint64_t sum = uint64_t{first} + second + carry_in;
    env.cc.set_logical(static_cast<uint32_t>(sum) != 0, sum >> 32);
    return static_cast<U>(sum);
  } else {
    U sum;
    const bool first_carry = __builtin_add_overflow(first, second, &sum);
    const bool second_carry = __builtin_add_overflow(sum, static_cast<U>(carry_in), &sum);
    env.cc.set_logical(sum != 0, first_carry || second_carry);
    return sum;
  }
}

template <class Env>
inline bool carry(const Env& env) noexcept {
  return env.cc.get() >= 2;
}

template <Width T, auto kSource, class Env, class In>
inline void add_logical(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), second, false));
}

template <Width T, auto kSource, class Env, class In>
inline void subtract_logical(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), ~second, true));
}

template <Width T, auto kSource, class Env, class In>
inline void add_logical_with_carry(Env& env,
                                   const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), second, carry(env)));
}

template <Width T, auto kSource, class Env, class In>
inline void subtract_logical_with_borrow(Env& env,
                                         const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), ~second, carry(env)));
}

template <Width T, auto kSource, class Env, class In>
inline void compare(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  env.cc.template set_comparison<T>(get<T>(env, in.r1), second);
}

// The low bits of the product, without a condition code.
template <Width T, auto kSource, class Env, class In>
inline void multiply_single(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  using U = std::make_unsigned_t<T>;
  const auto second = static_cast<U>(static_cast<T>(kSource(env, in)));
  put<U>(env, in.r1, get<U>(env, in.r1) * second);
}

}  // namespace tormel::engine::fixed_point_instructions
