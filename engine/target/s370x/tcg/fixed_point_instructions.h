/*
 * Each handler fetches its operands, computes at its width, writes the result and, where the
 * instruction has one, sets the condition code. Signed results of 32 bits get their code from an
 * exact wider value, 64-bit additions and subtractions from the host's overflow flag. Unsigned
 * addition and subtraction meet in add_logical_carry, whose carry stays in the condition code for
 * a later with-carry or with-borrow instruction. The second operand is fetched before a register
 * changes, so an interruption there leaves the registers intact. At the end rows() ties the
 * handlers to opcodes and flags and picks the table for the processor.
 */
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"

// The binary arithmetic and logic that both processors share, as templates over the processor's
// state and instruction and over the width they work at. A width type T says how much of a register
// an instruction works on: a 32-bit type the right word (on a 64-bit register the left word stays),
// a 64-bit type the whole register, which only the z/Architecture has. kSource gives the second
// operand read at the width of its own type, extended with its sign if that type has one; T takes
// as much of it as it is wide.
//
// The handlers are declared inline so that the executor's step functions hold them whole, as they
// hold file-local ones.
namespace tormel::engine::fixed_point_instructions {

// The size test keeps 8-bit and 16-bit types from being used as register widths. A narrow operand
// enters through kSource instead and is extended to T.
template <typename T>
concept Width = std::integral<T> &&(sizeof(T) == 4 || sizeof(T) == 8);

// Asks at compile time whether calling the source is noexcept, and the handlers repeat the answer
// in their own noexcept. A source that can throw must not be declared noexcept, because an
// exception leaving a noexcept function ends the program.
template <auto kSource, class Env, class In>
inline constexpr bool kNeverRaises =
    std::is_nothrow_invocable_v<decltype(kSource), Env&, const In&>;

template <Width T, class Env>
inline T get(const Env& env, unsigned r) noexcept {
  // Narrowing keeps the low-order bits, which are the right word of a 64-bit register. T then
  // decides how they read: FFFFFFFF is -1 as int32_t and 4294967295 as uint32_t.
  return static_cast<T>(env.gpr[r]);
}

template <Width T, class Env>
inline void put(Env& env, unsigned r, T value) noexcept {
  // The value is made unsigned at its own width first, so a negative int32_t is stored as 32 bits
  // and its sign does not spread into the left word of a 64-bit register.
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
  // Narrowing keeps the low bits when the exact value does not fit: 7FFFFFFF + 1 is 2147483648
  // exactly and is stored as 80000000. The register is written even on overflow.
  const auto result = static_cast<Signed>(exact);
  put<Signed>(env, r, result);
  if constexpr (sizeof(T) == 4) {
    // The setter gets the unnarrowed value, since the overflow can no longer be seen in the stored
    // word.
    env.cc.set_arithmetic(exact);
  } else {
    // The comparison widens result back to 128 bits, so it is true exactly when narrowing changed
    // the value.
    env.cc.set_wide_arithmetic(result, exact != result);
  }
}

// R1 = R1 + second operand. At 64 bits the host's overflow flag is cheaper than arithmetic on
// 128 bits.
template <Width T, auto kSource, class Env, class In>
inline void add(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  if constexpr (sizeof(T) == 8) {
    int64_t sum;
    // The cast to T extends a narrower source first, so AGF adds its storage word as a signed
    // 64-bit number. The builtin leaves the wrapped sum in sum and returns true when the exact one
    // does not fit: 7FFFFFFFFFFFFFFF + 1 gives 8000000000000000 and true.
    const bool overflow =
        __builtin_add_overflow(get<T>(env, in.r1), static_cast<T>(kSource(env, in)), &sum);
    put<T>(env, in.r1, sum);
    env.cc.set_wide_arithmetic(sum, overflow);
  } else {
    // Holding the second operand in 64 bits makes the addition below a 64-bit one, so R1 is
    // widened too and the host cannot overflow: -2147483648 + -1 is exactly -2147483649, which
    // put_arithmetic turns into 7FFFFFFF with condition code 3.
    const Exact<T> second = static_cast<T>(kSource(env, in));
    put_arithmetic<T>(env, in.r1, get<T>(env, in.r1) + second);
  }
}

// R1 minus the second operand, with overflow found in the same two ways as in add. It is not
// written as adding the negated operand, because the smallest value has no negative at its own
// width.
template <Width T, auto kSource, class Env, class In>
inline void subtract(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  if constexpr (sizeof(T) == 8) {
    int64_t difference;
    // True when the exact difference does not fit: 8000000000000000 - 1 leaves 7FFFFFFFFFFFFFFF in
    // difference and sets overflow.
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
    // Two words and a carry need at most 33 bits, so the 64-bit sum is exact. FFFFFFFF + 1 gives
    // 1'00000000: the word is zero and bit 32 is set, which is condition code 2. FFFFFFFF + 2
    // leaves 1 with a carry, code 3.
    const uint64_t sum = uint64_t{first} + second + carry_in;
    // The cast drops the carry bit before the test for zero; without it a zero word with a carry
    // would count as not zero. The shift leaves 0 or 1.
    env.cc.set_logical(static_cast<uint32_t>(sum) != 0, sum >> 32);
    return static_cast<U>(sum);
  } else {
    U sum;
    // No wider type is used here, so the carry is collected in two steps. They cannot both carry:
    // if the first wraps, its sum is at most FFFFFFFFFFFFFFFE, and adding one more does not wrap
    // again.
    const bool first_carry = __builtin_add_overflow(first, second, &sum);
    // This step matters when the first does not carry: FFFFFFFFFFFFFFFF + 0 + 1 wraps to zero
    // here, and the result is condition code 2.
    const bool second_carry = __builtin_add_overflow(sum, static_cast<U>(carry_in), &sum);
    env.cc.set_logical(sum != 0, first_carry || second_carry);
    return sum;
  }
}

// In the encoding of add_logical_carry, codes 2 and 3 are the two with the carry's weight of 2.
// The code does not record which instruction set it, so a 2 left by a comparison also reads as a
// carry.
template <class Env>
inline bool carry(const Env& env) noexcept {
  return env.cc.get() >= 2;
}

// The source's type decides the extension. ALGFR reads a uint32_t, so FFFFFFFF is added to the
// 64-bit register as 4294967295, not as -1.
template <Width T, auto kSource, class Env, class In>
inline void add_logical(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), second, false));
}

template <Width T, auto kSource, class Env, class In>
inline void subtract_logical(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  // For 5 - 3 the sum is 5 + FFFFFFFC + 1 = 1'00000002: result 2, code 3, no borrow. For 3 - 5 it
  // is 3 + FFFFFFFA + 1 = FFFFFFFE without a carry, code 1. Equal operands give zero with a carry,
  // code 2. Code 0 cannot arise, since a zero difference comes with the carry.
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), ~second, true));
}

// Carries on an addition that spans several registers. For 00000001'FFFFFFFF + 1, ALR on the low
// words leaves 0 with code 2, and ALCR on the high words then computes 1 + 0 + 1 = 2. No
// instruction that sets the condition code may come between them.
template <Width T, auto kSource, class Env, class In>
inline void add_logical_with_carry(Env& env,
                                   const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  // carry(env) is an argument, so the old condition code is read before add_logical_carry replaces
  // it with the new one. The new code holds the carry for the next higher word.
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), second, carry(env)));
}

// Subtracts the next higher word of a long number. An incoming carry means that the lower word did
// not borrow.
template <Width T, auto kSource, class Env, class In>
inline void subtract_logical_with_borrow(Env& env,
                                         const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  // For 00000002'00000000 - 1 the low words give FFFFFFFF with code 1, a borrow. The high words
  // then give 2 + FFFFFFFF + 0 = 1'00000001: result 1 and a carry, so the borrow has been taken
  // and goes no further.
  put<T>(env, in.r1, add_logical_carry<T>(env, get<T>(env, in.r1), ~second, carry(env)));
}

template <Width T, auto kSource, class Env, class In>
inline void compare(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const auto second = static_cast<T>(kSource(env, in));
  // T also selects the ordering: FFFFFFFF in R1 against 1 compares low as int32_t and high as
  // uint32_t. Registers do not change.
  env.cc.template set_comparison<T>(get<T>(env, in.r1), second);
}

// The low bits of the product, without a condition code.
template <Width T, auto kSource, class Env, class In>
inline void multiply_single(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  using U = std::make_unsigned_t<T>;
  // The inner cast extends a narrow signed source to T's width, and the outer one moves the
  // multiplication to unsigned arithmetic, where wrapping is defined. Signed overflow would be
  // undefined in C++.
  const auto second = static_cast<U>(static_cast<T>(kSource(env, in)));
  // The low half of a product is the same for signed and unsigned factors: -2 * 3 is FFFFFFFE * 3
  // = 2'FFFFFFFA, and the kept FFFFFFFA is -6.
  put<U>(env, in.r1, get<U>(env, in.r1) * second);
}

// The double-width product of R1 + 1 and the second operand into the pair R1, R1 + 1 at T's width.
template <Width T, auto kSource, class Env, class In>
inline void multiply(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  constexpr unsigned kBits = 8 * sizeof(T);
  using Product =
      std::conditional_t<sizeof(T) == 4, std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>,
                         std::conditional_t<std::is_signed_v<T>, __int128, unsigned __int128>>;
  // Widening one factor before the multiplication makes the whole product double width.
  // Multiplying two Ts and widening afterwards would lose the high half.
  const Product second = static_cast<T>(kSource(env, in));
  // The first factor is in the odd register R1 + 1, and the old content of R1 takes no part. Both
  // factors are read before either register is written, so the second operand may itself be a
  // register of the pair.
  const Product product = get<T>(env, in.r1 + 1) * second;
  // The high half goes to the even register. 10000 * 10000 (hexadecimal) leaves 1 in R1 and 0 in
  // R1 + 1; signed -1 * 2 leaves FFFFFFFF and FFFFFFFE.
  put<T>(env, in.r1, static_cast<T>(product >> kBits));
  put<T>(env, in.r1 + 1, static_cast<T>(product));
}

// DR, D: the 64-bit dividend in the right words of the pair R1; the remainder into R1, the quotient
// into R1 + 1, both 32 bits.
template <auto kSource, class Env, class In>
inline void divide(Env& env, const In& in) {
  // The divisor is widened to 64 bits so that the division below is done at the dividend's width.
  const int64_t divisor = static_cast<int32_t>(kSource(env, in));
  // The halves are joined as unsigned words: a sign-extended low word would overwrite the high one
  // with ones in the OR. The sign of the dividend is the leftmost bit of R1, so a program has to
  // extend the sign into R1 before dividing a single word.
  const auto dividend = static_cast<int64_t>(uint64_t{get<uint32_t>(env, in.r1)} << 32 |
                                             get<uint32_t>(env, in.r1 + 1));
  // The smallest dividend has no 32-bit quotient, and would trap the host when divided by -1.
  if (divisor == 0 || dividend == std::numeric_limits<int64_t>::min()) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  }
  const int64_t quotient = dividend / divisor;
  // With 1 in R1 and 0 in R1 + 1 the dividend is 4294967296. Divided by 4 the quotient 1073741824
  // fits; divided by 2 it is 2147483648, one more than the largest int32_t, and the program is
  // interrupted with both registers unchanged.
  if (quotient != static_cast<int32_t>(quotient)) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  }
  // C++ division truncates towards zero and gives the remainder the dividend's sign, which is the
  // rule of the instruction too: -7 / 2 leaves -1 in R1 and -3 in R1 + 1.
  put<uint32_t>(env, in.r1, static_cast<uint32_t>(dividend % divisor));
  put<uint32_t>(env, in.r1 + 1, static_cast<uint32_t>(quotient));
}

// DSGR, DSGFR, DSG, DSGF: the 64-bit dividend in R1 + 1; the remainder into R1, the quotient into
// R1 + 1.
template <auto kSource, class Env, class In>
inline void divide_single(Env& env, const In& in) {
  // A 32-bit source, as in DSGFR and DSGF, is extended with its sign here.
  const auto divisor = static_cast<int64_t>(kSource(env, in));
  const auto dividend = static_cast<int64_t>(env.gpr[in.r1 + 1]);
  // The second condition is the one case besides zero without a result: the quotient 2 to the
  // power 63 is one more than int64_t can hold, and the host's division would be undefined. A
  // single-width dividend has no other overflow, so the quotient needs no check afterwards.
  if (divisor == 0 || (divisor == -1 && dividend == std::numeric_limits<int64_t>::min())) {
    s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  }
  // Divisor and dividend are local copies by now, so writing R1 does no harm when R1 was also the
  // divisor's register.
  env.gpr[in.r1] = dividend % divisor;
  env.gpr[in.r1 + 1] = dividend / divisor;
}

// DL, DLR and their 64-bit forms: the double-width unsigned dividend in the pair R1 at T's width.
template <Width T, auto kSource, class Env, class In>
inline void divide_logical(Env& env, const In& in) {
  using Dividend = std::conditional_t<sizeof(T) == 4, uint64_t, unsigned __int128>;
  const auto divisor = static_cast<T>(kSource(env, in));
  // This half alone decides the overflow test below. With high 1, low 0 and divisor 2 the quotient
  // is 80000000 and fits; with divisor 1 it would be 1'00000000 and interrupts. A divisor of zero
  // fails the same test, since no unsigned value is less than zero.
  const T high = get<T>(env, in.r1);
  // The quotient fits exactly when the dividend's high half is less than the divisor.
  if (high >= divisor) s370x::tcg_program_interrupt_exit(s370x::ProgramCode::kFixedPointDivide);
  // high is widened before the shift, because shifting a value by its full width is undefined in
  // C++.
  const Dividend dividend = Dividend{high} << (8 * sizeof(T)) | get<T>(env, in.r1 + 1);
  put<T>(env, in.r1, static_cast<T>(dividend % divisor));
  put<T>(env, in.r1 + 1, static_cast<T>(dividend / divisor));
}

// The distinct-operands forms: R1 = second operand with R3, or R2 with R3.
template <Width T, auto kSource, class Env, class In>
inline void add_distinct(Env& env, const In& in) noexcept {
  // The handler is noexcept without a condition, unlike add, because its rows use register and
  // immediate sources only. A storage source would need the conditional form.
  const Exact<T> second = static_cast<T>(kSource(env, in));
  // R3 is read before put_arithmetic writes R1, so R1 may name the same register as an operand.
  put_arithmetic<T>(env, in.r1, second + get<T>(env, in.r3));
}

// Takes no kSource, since both rows subtract registers. The order is R2 minus R3: 9 in R2 and 4 in
// R3 leave 5 in R1.
template <Width T, class Env, class In>
inline void subtract_distinct(Env& env, const In& in) noexcept {
  const Exact<T> second = get<T>(env, in.r2);
  put_arithmetic<T>(env, in.r1, second - get<T>(env, in.r3));
}

template <Width T, auto kSource, class Env, class In>
inline void add_logical_distinct(Env& env, const In& in) noexcept {
  // ALHSIK passes an int32_t immediate to a uint32_t addition, so -1 arrives as FFFFFFFF. Adding
  // it to 5 gives 4 with a carry, code 3, which amounts to subtracting one.
  const auto second = static_cast<T>(kSource(env, in));
  put<T>(env, in.r1, add_logical_carry<T>(env, second, get<T>(env, in.r3), false));
}

template <Width T, class Env, class In>
inline void subtract_logical_distinct(Env& env, const In& in) noexcept {
  const T second = get<T>(env, in.r2);
  // Adds the complement of R3 with a carry of one, as subtract_logical does with its second
  // operand, so code 1 again means a borrow.
  put<T>(env, in.r1, add_logical_carry<T>(env, second, ~get<T>(env, in.r3), true));
}

// Load positive, negative, complement and test: T is the width of R1, kSource extends R2.
template <Width T, auto kSource, class Env, class In>
inline void load_positive(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  // Negating in the wider type is exact even for the smallest value: -2147483648 becomes
  // 2147483648, which does not fit and is stored as 80000000 with condition code 3. When a 32-bit
  // source feeds a 64-bit T the result does fit, so LPGFR has no overflow flag in its row.
  put_arithmetic<T>(env, in.r1, value < 0 ? -value : value);
}

// Cannot overflow, because each positive value has a negative of the same width; its rows
// therefore carry no kFixedOverflow. The condition code is 0 or 1.
template <Width T, auto kSource, class Env, class In>
inline void load_negative(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  put_arithmetic<T>(env, in.r1, value > 0 ? -value : value);
}

template <Width T, auto kSource, class Env, class In>
inline void load_complement(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  const Exact<T> value = static_cast<T>(kSource(env, in));
  // Zero stays zero with code 0. The smallest T is the one value that overflows, and it comes back
  // unchanged with code 3.
  put_arithmetic<T>(env, in.r1, -value);
}

// The value is already a T, so code 3 cannot arise. With R1 and R2 the same register, LTR changes
// nothing but the condition code.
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
    // The comparison yields 0 or 1, which is the condition code itself.
    env.cc.set(result != 0);
  }
}

template <typename Operation, Width T, auto kSource, class Env, class In>
inline void bitwise(Env& env, const In& in) noexcept(kNeverRaises<kSource, Env, In>) {
  // Fetched first, so an interruption in a storage source leaves R1 and the condition code
  // untouched.
  const auto second = static_cast<T>(kSource(env, in));
  const T result = Operation()(get<T>(env, in.r1), second);
  put<T>(env, in.r1, result);
  set_bitwise(env, result);
}

template <typename Operation, Width T, class Env, class In>
inline void bitwise_distinct(Env& env, const In& in) noexcept {
  // The result is kept in a local before R1 is written, so the condition code is right even when
  // R1 is also R2 or R3.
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
  // The cast through int8_t extends the sign before T is reached. For an unsigned T the byte FF
  // becomes all ones, so ALSI with FF lowers the operand by one and reports a carry unless the
  // operand was zero.
  const auto addend = static_cast<T>(static_cast<int8_t>(in.i2));
  // Both variables are assigned on each run of the lambda below. If an update_interlocked runs it
  // again after a failed attempt, they describe the last run and nothing is left over from an
  // earlier one.
  bool overflow = false;
  T sum = 0;
  // Storage is read and written as the unsigned U, while the addition is done in T so that the
  // builtin detects signed overflow or unsigned carry as the instruction needs. The wrapped sum is
  // stored in either case.
  update_interlocked<U>(env, address1(env, in), [&](U old) {
    overflow = __builtin_add_overflow(static_cast<T>(old), addend, &sum);
    return static_cast<U>(sum);
  });
  // For an unsigned T, overflow is the carry. A signed overflow has to be tested before the sign:
  // ASI adding 1 to 7FFFFFFF stores 80000000, whose sign alone would give code 1 instead of 3.
  if constexpr (std::is_unsigned_v<T>) {
    env.cc.set_logical(sum != 0, overflow);
  } else if (overflow) {
    env.cc.set(3);
  } else {
    // Without overflow the code is that of comparing the sum with zero: 0 for zero, 1 for
    // negative, 2 for positive.
    env.cc.template set_comparison<T>(sum, 0);
  }
}

// The 16-bit immediate is extended in the way T is compared: FFFF means -1 in CHSI and 65535 in
// CLFHSI. Casting in.i2 to the 16-bit type first makes the extension depend on T and not on the
// type of the field.
template <std::integral T, class Env, class In>
inline void compare_storage_immediate(Env& env, const In& in) {
  using Immediate = std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>;
  env.cc.template set_comparison<T>(
      static_cast<T>(load<std::make_unsigned_t<T>>(env, address1(env, in))),
      static_cast<Immediate>(in.i2));
}

// The rows of binary arithmetic and comparison, listed once for both processors (s370x/tcg/
// executor_row.h), over the operand sources of load_store_instructions.h. Those on the right words
// of registers, and those on storage with an immediate, are admitted by both; on System/370 all
// but the original forms belong to the extension set. Those on whole registers are the
// z/Architecture's alone.
template <class Arch>
constexpr auto rows() {
  using load_store_instructions::immediate_source;
  using load_store_instructions::register_source;
  using load_store_instructions::relative_long_source;
  using load_store_instructions::storage_source;
  using s370x::Format;
  using s370x::kEvenR1;
  using s370x::kFixedOverflow;
  using s370x::kNoStore;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  // kFixedOverflow marks the signed forms whose condition code 3 means overflow, and kNoStore
  // those that read storage without changing it; the divisions carry it in their register forms
  // too. kEvenR1 marks those that use the pair R1, R1 + 1. AGSI, ALGSI, CGHSI and CLGHSI belong
  // here despite their 64-bit operands, because those operands stay in storage and need no 64-bit
  // register.
  constexpr std::array kBoth{
      // Addition.
      make_row<Arch, add<int32_t, register_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
          0x1A00, "AR", Format::kRR),
      make_row<Arch, add<int32_t, storage_source<int16_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0x4A00, "AH", Format::kRX),
      make_row<Arch, add<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0x5A00, "A", Format::kRX),
      make_row<Arch, add<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0xE35A, "AY", Format::kRXY),
      make_row<Arch, add<int32_t, storage_source<int16_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0xE37A, "AHY", Format::kRXY),
      make_row<Arch, add<int32_t, immediate_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
          0xA70A, "AHI", Format::kRI),
      make_row<Arch, add<int32_t, immediate_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
          0xC209, "AFI", Format::kRIL),
      make_row<Arch, add_distinct<int32_t, register_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow>(0xB9F8, "ARK", Format::kRRF),
      make_row<Arch, add_distinct<int32_t, immediate_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow>(0xECD8, "AHIK", Format::kRIEd),
      make_row<Arch, add_to_storage<int32_t, Env, In>, kFixedOverflow>(0xEB6A, "ASI", Format::kSIY),
      make_row<Arch, add_to_storage<int64_t, Env, In>, kFixedOverflow>(0xEB7A, "AGSI",
                                                                       Format::kSIY),
      make_row<Arch, add_logical<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(
          0x1E00, "ALR", Format::kRR),
      make_row<Arch, add_logical<uint32_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0x5E00, "AL", Format::kRX),
      make_row<Arch, add_logical<uint32_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0xE35E, "ALY", Format::kRXY),
      make_row<Arch, add_logical<uint32_t, immediate_source<uint32_t, Env, In>, Env, In>>(
          0xC20B, "ALFI", Format::kRIL),
      make_row<Arch, add_logical_distinct<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(
          0xB9FA, "ALRK", Format::kRRF),
      make_row<Arch, add_logical_distinct<uint32_t, immediate_source<int32_t, Env, In>, Env, In>>(
          0xECDA, "ALHSIK", Format::kRIEd),
      make_row<Arch, add_logical_with_carry<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(
          0xB998, "ALCR", Format::kRRE),
      make_row<Arch, add_logical_with_carry<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kNoStore>(0xE398, "ALC", Format::kRXY),
      make_row<Arch, add_to_storage<uint32_t, Env, In>>(0xEB6E, "ALSI", Format::kSIY),
      make_row<Arch, add_to_storage<uint64_t, Env, In>>(0xEB7E, "ALGSI", Format::kSIY),
      // Subtraction.
      make_row<Arch, subtract<int32_t, register_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
          0x1B00, "SR", Format::kRR),
      make_row<Arch, subtract<int32_t, storage_source<int16_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0x4B00, "SH", Format::kRX),
      make_row<Arch, subtract<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0x5B00, "S", Format::kRX),
      make_row<Arch, subtract<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0xE35B, "SY", Format::kRXY),
      make_row<Arch, subtract<int32_t, storage_source<int16_t, Env, In>, Env, In>,
               kFixedOverflow | kNoStore>(0xE37B, "SHY", Format::kRXY),
      make_row<Arch, subtract_distinct<int32_t, Env, In>, kFixedOverflow>(0xB9F9, "SRK",
                                                                          Format::kRRF),
      make_row<Arch, subtract_logical<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(
          0x1F00, "SLR", Format::kRR),
      make_row<Arch, subtract_logical<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kNoStore>(0x5F00, "SL", Format::kRX),
      make_row<Arch, subtract_logical<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kNoStore>(0xE35F, "SLY", Format::kRXY),
      make_row<Arch, subtract_logical<uint32_t, immediate_source<uint32_t, Env, In>, Env, In>>(
          0xC205, "SLFI", Format::kRIL),
      make_row<Arch, subtract_logical_distinct<uint32_t, Env, In>>(0xB9FB, "SLRK", Format::kRRF),
      make_row<Arch,
               subtract_logical_with_borrow<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(
          0xB999, "SLBR", Format::kRRE),
      make_row<Arch,
               subtract_logical_with_borrow<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kNoStore>(0xE399, "SLB", Format::kRXY),
      // Loads that set the condition code.
      make_row<Arch, load_positive<int32_t, register_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow>(0x1000, "LPR", Format::kRR),
      make_row<Arch, load_negative<int32_t, register_source<int32_t, Env, In>, Env, In>>(
          0x1100, "LNR", Format::kRR),
      make_row<Arch, load_and_test<int32_t, register_source<int32_t, Env, In>, Env, In>>(
          0x1200, "LTR", Format::kRR),
      make_row<Arch, load_and_test<int32_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0xE312, "LT", Format::kRXY),
      make_row<Arch, load_complement<int32_t, register_source<int32_t, Env, In>, Env, In>,
               kFixedOverflow>(0x1300, "LCR", Format::kRR),
      // Multiplication.
      make_row<Arch, multiply<int32_t, register_source<int32_t, Env, In>, Env, In>, kEvenR1>(
          0x1C00, "MR", Format::kRR),
      make_row<Arch, multiply<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kEvenR1 | kNoStore>(0x5C00, "M", Format::kRX),
      make_row<Arch, multiply<int32_t, storage_source<int32_t, Env, In>, Env, In>,
               kEvenR1 | kNoStore>(0xE35C, "MFY", Format::kRXY),
      make_row<Arch, multiply<uint32_t, register_source<uint32_t, Env, In>, Env, In>, kEvenR1>(
          0xB996, "MLR", Format::kRRE),
      make_row<Arch, multiply<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kEvenR1 | kNoStore>(0xE396, "ML", Format::kRXY),
      make_row<Arch, multiply_single<int32_t, storage_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0x4C00, "MH", Format::kRX),
      make_row<Arch, multiply_single<int32_t, storage_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0xE37C, "MHY", Format::kRXY),
      make_row<Arch, multiply_single<int32_t, immediate_source<int32_t, Env, In>, Env, In>>(
          0xA70C, "MHI", Format::kRI),
      make_row<Arch, multiply_single<int32_t, register_source<int32_t, Env, In>, Env, In>>(
          0xB252, "MSR", Format::kRRE),
      make_row<Arch, multiply_single<int32_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0x7100, "MS", Format::kRX),
      make_row<Arch, multiply_single<int32_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0xE351, "MSY", Format::kRXY),
      make_row<Arch, multiply_single<int32_t, immediate_source<int32_t, Env, In>, Env, In>>(
          0xC201, "MSFI", Format::kRIL),
      // Division.
      make_row<Arch, divide<register_source<int32_t, Env, In>, Env, In>, kEvenR1 | kNoStore>(
          0x1D00, "DR", Format::kRR),
      make_row<Arch, divide<storage_source<int32_t, Env, In>, Env, In>, kEvenR1 | kNoStore>(
          0x5D00, "D", Format::kRX),
      make_row<Arch, divide_logical<uint32_t, register_source<uint32_t, Env, In>, Env, In>,
               kEvenR1 | kNoStore>(0xB997, "DLR", Format::kRRE),
      make_row<Arch, divide_logical<uint32_t, storage_source<uint32_t, Env, In>, Env, In>,
               kEvenR1 | kNoStore>(0xE397, "DL", Format::kRXY),
      // Signed comparison.
      make_row<Arch, compare<int32_t, register_source<int32_t, Env, In>, Env, In>>(0x1900, "CR",
                                                                                   Format::kRR),
      make_row<Arch, compare<int32_t, storage_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0x4900, "CH", Format::kRX),
      make_row<Arch, compare<int32_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0x5900, "C", Format::kRX),
      make_row<Arch, compare<int32_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0xE359, "CY", Format::kRXY),
      make_row<Arch, compare<int32_t, storage_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0xE379, "CHY", Format::kRXY),
      make_row<Arch, compare<int32_t, immediate_source<int32_t, Env, In>, Env, In>>(0xA70E, "CHI",
                                                                                    Format::kRI),
      make_row<Arch, compare<int32_t, immediate_source<int32_t, Env, In>, Env, In>>(0xC20D, "CFI",
                                                                                    Format::kRIL),
      make_row<Arch, compare<int32_t, relative_long_source<int16_t, Env, In>, Env, In>, kNoStore>(
          0xC605, "CHRL", Format::kRIL),
      make_row<Arch, compare<int32_t, relative_long_source<int32_t, Env, In>, Env, In>, kNoStore>(
          0xC60D, "CRL", Format::kRIL),
      make_row<Arch, compare_storage_immediate<int16_t, Env, In>, kNoStore>(0xE554, "CHHSI",
                                                                            Format::kSIL),
      make_row<Arch, compare_storage_immediate<int64_t, Env, In>, kNoStore>(0xE558, "CGHSI",
                                                                            Format::kSIL),
      make_row<Arch, compare_storage_immediate<int32_t, Env, In>, kNoStore>(0xE55C, "CHSI",
                                                                            Format::kSIL),
      // Logical comparison.
      make_row<Arch, compare<uint32_t, register_source<uint32_t, Env, In>, Env, In>>(0x1500, "CLR",
                                                                                     Format::kRR),
      make_row<Arch, compare<uint32_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0x5500, "CL", Format::kRX),
      make_row<Arch, compare<uint32_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0xE355, "CLY", Format::kRXY),
      make_row<Arch, compare<uint32_t, immediate_source<uint32_t, Env, In>, Env, In>>(
          0xC20F, "CLFI", Format::kRIL),
      make_row<Arch, compare<uint32_t, relative_long_source<uint16_t, Env, In>, Env, In>, kNoStore>(
          0xC607, "CLHRL", Format::kRIL),
      make_row<Arch, compare<uint32_t, relative_long_source<uint32_t, Env, In>, Env, In>, kNoStore>(
          0xC60F, "CLRL", Format::kRIL),
      make_row<Arch, compare_storage_immediate<uint16_t, Env, In>, kNoStore>(0xE555, "CLHHSI",
                                                                             Format::kSIL),
      make_row<Arch, compare_storage_immediate<uint64_t, Env, In>, kNoStore>(0xE559, "CLGHSI",
                                                                             Format::kSIL),
      make_row<Arch, compare_storage_immediate<uint32_t, Env, In>, kNoStore>(0xE55D, "CLFHSI",
                                                                             Format::kSIL),
  };
  // Arch is a template parameter, so the branch not taken is not instantiated. The whole-register
  // handlers thus need not compile against System/370 state, and the two return statements may
  // have array types of different lengths.
  if constexpr (Arch::kProcessor == s370x::Processor::kS370) {
    return kBoth;
  } else {
    // The source's type tells similar instructions apart: AGR adds an int64_t register, AGFR the
    // right word of one extended with its sign, and ALGFR the same word extended with zeros. LPGFR
    // and LCGFR lack kFixedOverflow because the negative of a 32-bit value fits in 64 bits.
    constexpr std::array kZArchitecture{
        make_row<Arch, add<int64_t, register_source<int64_t, Env, In>, Env, In>, kFixedOverflow>(
            0xB908, "AGR", Format::kRRE),
        make_row<Arch, add<int64_t, register_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
            0xB918, "AGFR", Format::kRRE),
        make_row<Arch, add<int64_t, storage_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow | kNoStore>(0xE308, "AG", Format::kRXY),
        make_row<Arch, add<int64_t, storage_source<int32_t, Env, In>, Env, In>,
                 kFixedOverflow | kNoStore>(0xE318, "AGF", Format::kRXY),
        make_row<Arch, add<int64_t, immediate_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
            0xA70B, "AGHI", Format::kRI),
        make_row<Arch, add<int64_t, immediate_source<int32_t, Env, In>, Env, In>, kFixedOverflow>(
            0xC208, "AGFI", Format::kRIL),
        make_row<Arch, add_distinct<int64_t, register_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xB9E8, "AGRK", Format::kRRF),
        make_row<Arch, add_distinct<int64_t, immediate_source<int32_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xECD9, "AGHIK", Format::kRIEd),
        make_row<Arch, add_logical<uint64_t, register_source<uint64_t, Env, In>, Env, In>>(
            0xB90A, "ALGR", Format::kRRE),
        make_row<Arch, add_logical<uint64_t, register_source<uint32_t, Env, In>, Env, In>>(
            0xB91A, "ALGFR", Format::kRRE),
        make_row<Arch, add_logical<uint64_t, storage_source<uint64_t, Env, In>, Env, In>, kNoStore>(
            0xE30A, "ALG", Format::kRXY),
        make_row<Arch, add_logical<uint64_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
            0xE31A, "ALGF", Format::kRXY),
        make_row<Arch, add_logical<uint64_t, immediate_source<uint32_t, Env, In>, Env, In>>(
            0xC20A, "ALGFI", Format::kRIL),
        make_row<Arch, add_logical_distinct<uint64_t, register_source<uint64_t, Env, In>, Env, In>>(
            0xB9EA, "ALGRK", Format::kRRF),
        make_row<Arch, add_logical_distinct<uint64_t, immediate_source<int64_t, Env, In>, Env, In>>(
            0xECDB, "ALGHSIK", Format::kRIEd),
        make_row<Arch,
                 add_logical_with_carry<uint64_t, register_source<uint64_t, Env, In>, Env, In>>(
            0xB988, "ALCGR", Format::kRRE),
        make_row<Arch, add_logical_with_carry<uint64_t, storage_source<uint64_t, Env, In>, Env, In>,
                 kNoStore>(0xE388, "ALCG", Format::kRXY),
        make_row<Arch, subtract<int64_t, register_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xB909, "SGR", Format::kRRE),
        make_row<Arch, subtract<int64_t, register_source<int32_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xB919, "SGFR", Format::kRRE),
        make_row<Arch, subtract<int64_t, storage_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow | kNoStore>(0xE309, "SG", Format::kRXY),
        make_row<Arch, subtract<int64_t, storage_source<int32_t, Env, In>, Env, In>,
                 kFixedOverflow | kNoStore>(0xE319, "SGF", Format::kRXY),
        make_row<Arch, subtract_distinct<int64_t, Env, In>, kFixedOverflow>(0xB9E9, "SGRK",
                                                                            Format::kRRF),
        make_row<Arch, subtract_logical<uint64_t, register_source<uint64_t, Env, In>, Env, In>>(
            0xB90B, "SLGR", Format::kRRE),
        make_row<Arch, subtract_logical<uint64_t, register_source<uint32_t, Env, In>, Env, In>>(
            0xB91B, "SLGFR", Format::kRRE),
        make_row<Arch, subtract_logical<uint64_t, storage_source<uint64_t, Env, In>, Env, In>,
                 kNoStore>(0xE30B, "SLG", Format::kRXY),
        make_row<Arch, subtract_logical<uint64_t, storage_source<uint32_t, Env, In>, Env, In>,
                 kNoStore>(0xE31B, "SLGF", Format::kRXY),
        make_row<Arch, subtract_logical<uint64_t, immediate_source<uint32_t, Env, In>, Env, In>>(
            0xC204, "SLGFI", Format::kRIL),
        make_row<Arch, subtract_logical_distinct<uint64_t, Env, In>>(0xB9EB, "SLGRK", Format::kRRF),
        make_row<Arch, subtract_logical_with_borrow<uint64_t, register_source<uint64_t, Env, In>,
                                                    Env, In>>(0xB989, "SLBGR", Format::kRRE),
        make_row<Arch,
                 subtract_logical_with_borrow<uint64_t, storage_source<uint64_t, Env, In>, Env, In>,
                 kNoStore>(0xE389, "SLBG", Format::kRXY),
        make_row<Arch, load_positive<int64_t, register_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xB900, "LPGR", Format::kRRE),
        make_row<Arch, load_negative<int64_t, register_source<int64_t, Env, In>, Env, In>>(
            0xB901, "LNGR", Format::kRRE),
        make_row<Arch, load_and_test<int64_t, register_source<int64_t, Env, In>, Env, In>>(
            0xB902, "LTGR", Format::kRRE),
        make_row<Arch, load_complement<int64_t, register_source<int64_t, Env, In>, Env, In>,
                 kFixedOverflow>(0xB903, "LCGR", Format::kRRE),
        make_row<Arch, load_positive<int64_t, register_source<int32_t, Env, In>, Env, In>>(
            0xB910, "LPGFR", Format::kRRE),
        make_row<Arch, load_negative<int64_t, register_source<int32_t, Env, In>, Env, In>>(
            0xB911, "LNGFR", Format::kRRE),
        make_row<Arch, load_and_test<int64_t, register_source<int32_t, Env, In>, Env, In>>(
            0xB912, "LTGFR", Format::kRRE),
        make_row<Arch, load_and_test<int64_t, storage_source<int64_t, Env, In>, Env, In>, kNoStore>(
            0xE302, "LTG", Format::kRXY),
        make_row<Arch, load_and_test<int64_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
            0xE332, "LTGF", Format::kRXY),
        make_row<Arch, load_complement<int64_t, register_source<int32_t, Env, In>, Env, In>>(
            0xB913, "LCGFR", Format::kRRE),
        make_row<Arch, multiply<uint64_t, register_source<uint64_t, Env, In>, Env, In>, kEvenR1>(
            0xB986, "MLGR", Format::kRRE),
        make_row<Arch, multiply<uint64_t, storage_source<uint64_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xE386, "MLG", Format::kRXY),
        make_row<Arch, multiply_single<int64_t, register_source<int64_t, Env, In>, Env, In>>(
            0xB90C, "MSGR", Format::kRRE),
        make_row<Arch, multiply_single<int64_t, register_source<int32_t, Env, In>, Env, In>>(
            0xB91C, "MSGFR", Format::kRRE),
        make_row<Arch, multiply_single<int64_t, storage_source<int64_t, Env, In>, Env, In>,
                 kNoStore>(0xE30C, "MSG", Format::kRXY),
        make_row<Arch, multiply_single<int64_t, storage_source<int32_t, Env, In>, Env, In>,
                 kNoStore>(0xE31C, "MSGF", Format::kRXY),
        make_row<Arch, multiply_single<int64_t, immediate_source<int32_t, Env, In>, Env, In>>(
            0xA70D, "MGHI", Format::kRI),
        make_row<Arch, multiply_single<int64_t, immediate_source<int32_t, Env, In>, Env, In>>(
            0xC200, "MSGFI", Format::kRIL),
        make_row<Arch, divide_single<register_source<int64_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xB90D, "DSGR", Format::kRRE),
        make_row<Arch, divide_single<register_source<int32_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xB91D, "DSGFR", Format::kRRE),
        make_row<Arch, divide_single<storage_source<int64_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xE30D, "DSG", Format::kRXY),
        make_row<Arch, divide_single<storage_source<int32_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xE31D, "DSGF", Format::kRXY),
        make_row<Arch, divide_logical<uint64_t, register_source<uint64_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xB987, "DLGR", Format::kRRE),
        make_row<Arch, divide_logical<uint64_t, storage_source<uint64_t, Env, In>, Env, In>,
                 kEvenR1 | kNoStore>(0xE387, "DLG", Format::kRXY),
        make_row<Arch, compare<int64_t, register_source<int64_t, Env, In>, Env, In>>(0xB920, "CGR",
                                                                                     Format::kRRE),
        make_row<Arch, compare<int64_t, register_source<int32_t, Env, In>, Env, In>>(0xB930, "CGFR",
                                                                                     Format::kRRE),
        make_row<Arch, compare<int64_t, storage_source<int64_t, Env, In>, Env, In>, kNoStore>(
            0xE320, "CG", Format::kRXY),
        make_row<Arch, compare<int64_t, storage_source<int32_t, Env, In>, Env, In>, kNoStore>(
            0xE330, "CGF", Format::kRXY),
        make_row<Arch, compare<int64_t, storage_source<int16_t, Env, In>, Env, In>, kNoStore>(
            0xE334, "CGH", Format::kRXY),
        make_row<Arch, compare<int64_t, immediate_source<int32_t, Env, In>, Env, In>>(
            0xA70F, "CGHI", Format::kRI),
        make_row<Arch, compare<int64_t, immediate_source<int32_t, Env, In>, Env, In>>(
            0xC20C, "CGFI", Format::kRIL),
        make_row<Arch, compare<int64_t, relative_long_source<int16_t, Env, In>, Env, In>, kNoStore>(
            0xC604, "CGHRL", Format::kRIL),
        make_row<Arch, compare<int64_t, relative_long_source<int64_t, Env, In>, Env, In>, kNoStore>(
            0xC608, "CGRL", Format::kRIL),
        make_row<Arch, compare<int64_t, relative_long_source<int32_t, Env, In>, Env, In>, kNoStore>(
            0xC60C, "CGFRL", Format::kRIL),
        make_row<Arch, compare<uint64_t, register_source<uint64_t, Env, In>, Env, In>>(
            0xB921, "CLGR", Format::kRRE),
        make_row<Arch, compare<uint64_t, register_source<uint32_t, Env, In>, Env, In>>(
            0xB931, "CLGFR", Format::kRRE),
        make_row<Arch, compare<uint64_t, storage_source<uint64_t, Env, In>, Env, In>, kNoStore>(
            0xE321, "CLG", Format::kRXY),
        make_row<Arch, compare<uint64_t, storage_source<uint32_t, Env, In>, Env, In>, kNoStore>(
            0xE331, "CLGF", Format::kRXY),
        make_row<Arch, compare<uint64_t, immediate_source<uint32_t, Env, In>, Env, In>>(
            0xC20E, "CLGFI", Format::kRIL),
        make_row<Arch, compare<uint64_t, relative_long_source<uint16_t, Env, In>, Env, In>,
                 kNoStore>(0xC606, "CLGHRL", Format::kRIL),
        make_row<Arch, compare<uint64_t, relative_long_source<uint64_t, Env, In>, Env, In>,
                 kNoStore>(0xC60A, "CLGRL", Format::kRIL),
        make_row<Arch, compare<uint64_t, relative_long_source<uint32_t, Env, In>, Env, In>,
                 kNoStore>(0xC60E, "CLGFRL", Format::kRIL),
    };
    // kBoth is part of either result, so a row added there reaches both processors, while one
    // added to kZArchitecture does not reach System/370.
    return s370x::executor::join(kBoth, kZArchitecture);
  }
}

}  // namespace tormel::engine::fixed_point_instructions
