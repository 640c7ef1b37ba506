#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"

// The binary arithmetic and logic that both processors share, as templates over the processor's
// state and instruction and over the width they work at. A width type T says how much of a register
// an instruction works on: a 32-bit type the right word (on a 64-bit register the left word stays),
// a 64-bit type the whole register, which only the z/Architecture has. kSource gives the second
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

// Wide enough for the exact result of adding or subtracting two Ts.
template <Width T>
using Exact = std::conditional_t<sizeof(T) == 4, int64_t, __int128>;

// Stores the result of signed arithmetic and sets the condition code from its exact value: 3 when
// it does not fit, otherwise by its sign.
template <Width T, class Env>
inline void put_arithmetic(Env& env, unsigned r, Exact<T> exact) noexcept {
  using Signed = std::make_signed_t<T>;
  const auto result = static_cast<Signed>(exact);
  put<Signed>(env, r, result);
  if constexpr (sizeof(T) == 4) {
    env.cc.set_arithmetic(exact);
  } else {
    env.cc.set_wide_arithmetic(result, exact != result);
  }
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
    const Exact<T> second = static_cast<T>(kSource(env, in));
    put_arithmetic<T>(env, in.r1, get<T>(env, in.r1) + second);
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
    const Exact<T> second = static_cast<T>(kSource(env, in));
    put_arithmetic<T>(env, in.r1, get<T>(env, in.r1) - second);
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

// The double-width product of R1 + 1 and the second operand into the pair R1, R1 + 1 at T's width.
template <Width T, auto kSource, class Env, class In>
inline void multiply(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  constexpr unsigned kBits = 8 * sizeof(T);
  using Product =
      std::conditional_t<sizeof(T) == 4, std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>,
                         std::conditional_t<std::is_signed_v<T>, __int128, unsigned __int128>>;
  const Product second = static_cast<T>(kSource(env, in));
  const Product product = get<T>(env, in.r1 + 1) * second;
  put<T>(env, in.r1, static_cast<T>(product >> kBits));
  put<T>(env, in.r1 + 1, static_cast<T>(product));
}

// DR, D: the 64-bit dividend in the right words of the pair R1; the remainder into R1, the quotient
// into R1 + 1, both 32 bits.
template <auto kSource, class Env, class In>
inline void divide(Env& env, const In& in) {
  const int64_t divisor = static_cast<int32_t>(kSource(env, in));
  const auto dividend = static_cast<int64_t>(uint64_t{get<uint32_t>(env, in.r1)} << 32 |
                                             get<uint32_t>(env, in.r1 + 1));
  // The smallest dividend has no 32-bit quotient, and would trap the host when divided by -1.
  if (divisor == 0 || dividend == std::numeric_limits<int64_t>::min()) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  }
  const int64_t quotient = dividend / divisor;
  if (quotient != static_cast<int32_t>(quotient)) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  }
  put<uint32_t>(env, in.r1, static_cast<uint32_t>(dividend % divisor));
  put<uint32_t>(env, in.r1 + 1, static_cast<uint32_t>(quotient));
}

// DL, DLR and their 64-bit forms: the double-width unsigned dividend in the pair R1 at T's width.
template <Width T, auto kSource, class Env, class In>
inline void divide_logical(Env& env, const In& in) {
  using Dividend = std::conditional_t<sizeof(T) == 4, uint64_t, unsigned __int128>;
  const auto divisor = static_cast<T>(kSource(env, in));
  const T high = get<T>(env, in.r1);
  // The quotient fits exactly when the dividend's high half is less than the divisor.
  if (high >= divisor) s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  const Dividend dividend = Dividend{high} << (8 * sizeof(T)) | get<T>(env, in.r1 + 1);
  put<T>(env, in.r1, static_cast<T>(dividend % divisor));
  put<T>(env, in.r1 + 1, static_cast<T>(dividend / divisor));
}

// The distinct-operands forms: R1 = second operand with R3, or R2 with R3.
template <Width T, auto kSource, class Env, class In>
inline void add_distinct(Env& env, const In& in) noexcept {
  const Exact<T> second = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, second + get<T>(env, in.r3));
}

template <Width T, class Env, class In>
inline void subtract_distinct(Env& env, const In& in) noexcept {
  const Exact<T> second = get<T>(env, in.r2);
  put_arithmetic<T>(env, in.r1, second - get<T>(env, in.r3));
}

template <Width T, auto kSource, class Env, class In>
inline void add_logical_distinct(Env& env, const In& in) noexcept {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, second, get<T>(env, in.r3), false));
}

template <Width T, class Env, class In>
inline void subtract_logical_distinct(Env& env, const In& in) noexcept {
  const T second = get<T>(env, in.r2);
  put<T>(env, in.r1, add_logical_carry<T>(env, second, ~get<T>(env, in.r3), true));
}

// Load positive, negative, complement and test: T is the width of R1, kSource extends R2.
template <Width T, auto kSource, class Env, class In>
inline void load_positive(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, value < 0 ? -value : value);
}

template <Width T, auto kSource, class Env, class In>
inline void load_negative(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, value > 0 ? -value : value);
}

template <Width T, auto kSource, class Env, class In>
inline void load_complement(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, -value);
}

template <Width T, auto kSource, class Env, class In>
inline void load_and_test(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, value);
}

// AND, OR and XOR: R1 = R1 Operation second operand, or R2 Operation R3. The condition code says
// whether the result has a one bit.
template <std::unsigned_integral U, class Env>
inline void set_bitwise(Env& env, U result) noexcept {
  if constexpr (sizeof(U) == 4) {
    env.cc.set_bitwise(result);
  } else {
    env.cc.set(result != 0);
  }
}

template <typename Operation, Width T, auto kSource, class Env, class In>
inline void bitwise(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  const T result = Operation()(get<T>(env, in.r1), second);
  put<T>(env, in.r1, result);
  set_bitwise(env, result);
}

template <typename Operation, Width T, class Env, class In>
inline void bitwise_distinct(Env& env, const In& in) noexcept {
  const T result = Operation()(get<T>(env, in.r2), get<T>(env, in.r3));
  put<T>(env, in.r1, result);
  set_bitwise(env, result);
}

// The storage-immediate instructions, on an operand of type T, whose signedness chooses the
// condition code. The additions add the sign-extended immediate byte through the processor's
// update_interlocked, which makes the update one interlocked step where other processors could
// see the operand change.
template <std::integral T, class Env, class In>
inline void add_to_storage(Env& env, const In& in) {
  using U = std::make_unsigned_t<T>;
  const auto addend = static_cast<T>(static_cast<int8_t>(in.i2));
  bool overflow = false;
  T sum = 0;
  update_interlocked<U>(env, address1(env, in), [&](U old) {
    overflow = __builtin_add_overflow(static_cast<T>(old), addend, &sum);
    return static_cast<U>(sum);
  });
  if constexpr (std::is_unsigned_v<T>) {
    env.cc.set_logical(sum != 0, overflow);
  } else if (overflow) {
    env.cc.set(3);
  } else {
    env.cc.template set_comparison<T>(sum, 0);
  }
}

template <std::integral T, class Env, class In>
inline void compare_storage_immediate(Env& env, const In& in) {
  using Immediate = std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>;
  env.cc.template set_comparison<T>(
      static_cast<T>(load<std::make_unsigned_t<T>>(env, address1(env, in))),
      static_cast<Immediate>(in.i2));
}

}  // namespace tormel::engine::fixed_point_instructions
