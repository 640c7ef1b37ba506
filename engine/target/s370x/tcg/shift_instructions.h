#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/fixed_point_instructions.h"

// The shifts and the rotation that both processors share, as templates over the processor's state
// and instruction and over the width they work at (see fixed_point_instructions.h). kDistinct takes
// the operand from R3 instead of R1. The double shifts work on the 64-bit value in the right words
// of the even-odd pair R1; on a 64-bit register the left words stay.
//
// The handlers are declared inline so that the executor's step functions hold them whole.
namespace tormel::engine::shift_instructions {

using fixed_point_instructions::get;
using fixed_point_instructions::put;
using fixed_point_instructions::Width;

// The rightmost six bits of the second-operand address.
template <class Env, class In>
inline unsigned shift_amount(const Env& env, const In& in) noexcept {
  using Word = load_store_instructions::Register<Env>;
  return static_cast<unsigned>((env.gpr[in.b2] + static_cast<Word>(in.d2)) % 64);
}

// Shifts the numeric bits of a left-aligned number; the sign stays. Overflow is any bit shifted out
// that differs from the sign. REQUIRES: amount < 64.
template <class Env>
inline uint64_t shift_numeric_bits_left(Env& env, int64_t value, unsigned amount) noexcept {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  const uint64_t shifted = static_cast<uint64_t>(value) << amount;
  if (static_cast<int64_t>(shifted) >> amount != value) {
    env.cc.set(3);
  } else {
    env.cc.template set_comparison<int64_t>(value, 0);
  }
  return (shifted & ~kSign) | (static_cast<uint64_t>(value) & kSign);
}

template <Width T, class Env>
inline T shift_left_arithmetic(Env& env, T value, unsigned amount) noexcept {
  if constexpr (sizeof(T) == 4) {
    const auto aligned = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(value)} << 32);
    return static_cast<T>(shift_numeric_bits_left(env, aligned, amount) >> 32);
  } else {
    return static_cast<T>(shift_numeric_bits_left(env, static_cast<int64_t>(value), amount));
  }
}

template <Width T, class Env>
inline T shift_right_arithmetic(Env& env, T value, unsigned amount) noexcept {
  // Sign-extended to 64 bits, any amount below 64 leaves the right result.
  const int64_t result = static_cast<int64_t>(static_cast<std::make_signed_t<T>>(value)) >> amount;
  env.cc.template set_comparison<int64_t>(result, 0);
  return static_cast<T>(result);
}

// SLA, SRA, SLAK, SRAK, SLAG, SRAG.
template <Width T, bool kLeft, bool kDistinct, class Env, class In>
inline void shift_arithmetic(Env& env, const In& in) noexcept {
  const T value = get<T>(env, kDistinct ? in.r3 : in.r1);
  const unsigned amount = shift_amount(env, in);
  put<T>(env, in.r1,
         kLeft ? shift_left_arithmetic<T>(env, value, amount)
               : shift_right_arithmetic<T>(env, value, amount));
}

// SLL, SRL, SLLK, SRLK, SLLG, SRLG. Amounts beyond the width leave zero.
template <Width T, bool kLeft, bool kDistinct, class Env, class In>
inline void shift_logical(Env& env, const In& in) noexcept {
  const uint64_t value =
      static_cast<std::make_unsigned_t<T>>(get<T>(env, kDistinct ? in.r3 : in.r1));
  const unsigned amount = shift_amount(env, in);
  put<T>(env, in.r1, static_cast<T>(kLeft ? value << amount : value >> amount));
}

template <class Env>
inline uint64_t low_pair(const Env& env, unsigned even) noexcept {
  return uint64_t{get<uint32_t>(env, even)} << 32 | get<uint32_t>(env, even + 1);
}

template <class Env>
inline void set_low_pair(Env& env, unsigned even, uint64_t value) noexcept {
  put<uint32_t>(env, even, static_cast<uint32_t>(value >> 32));
  put<uint32_t>(env, even + 1, static_cast<uint32_t>(value));
}

// SLDA, SRDA.
template <bool kLeft, class Env, class In>
inline void shift_double_arithmetic(Env& env, const In& in) noexcept {
  const auto value = static_cast<int64_t>(low_pair(env, in.r1));
  const unsigned amount = shift_amount(env, in);
  if constexpr (kLeft) {
    set_low_pair(env, in.r1, shift_numeric_bits_left(env, value, amount));
  } else {
    const int64_t result = value >> amount;
    set_low_pair(env, in.r1, static_cast<uint64_t>(result));
    env.cc.template set_comparison<int64_t>(result, 0);
  }
}

// SLDL, SRDL.
template <bool kLeft, class Env, class In>
inline void shift_double_logical(Env& env, const In& in) noexcept {
  const uint64_t value = low_pair(env, in.r1);
  const unsigned amount = shift_amount(env, in);
  set_low_pair(env, in.r1, kLeft ? value << amount : value >> amount);
}

// RLL, RLLG: R3 rotated left into R1.
template <std::unsigned_integral T, class Env, class In>
inline void rotate_left(Env& env, const In& in) noexcept {
  put<T>(env, in.r1, std::rotl(get<T>(env, in.r3), static_cast<int>(shift_amount(env, in))));
}

// The rows of the shifts and the rotation, listed once for both processors (s370x/tcg/
// executor_row.h). Those on the right words of registers are admitted by both; on System/370, RLL
// and the distinct-operands forms belong to the extension set. Those on whole registers are the
// z/Architecture's alone.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::kEvenR1;
  using s370x::kFixedOverflow;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  constexpr std::array kBoth{
      make_row<Arch, shift_arithmetic<uint32_t, false, false, Env, In>>(0x8A00, "SRA", Format::kRS),
      make_row<Arch, shift_arithmetic<uint32_t, true, false, Env, In>, kFixedOverflow>(
          0x8B00, "SLA", Format::kRS),
      make_row<Arch, shift_double_arithmetic<false, Env, In>, kEvenR1>(0x8E00, "SRDA", Format::kRS),
      make_row<Arch, shift_double_arithmetic<true, Env, In>, kEvenR1 | kFixedOverflow>(
          0x8F00, "SLDA", Format::kRS),
      make_row<Arch, shift_logical<uint32_t, false, false, Env, In>>(0x8800, "SRL", Format::kRS),
      make_row<Arch, shift_logical<uint32_t, true, false, Env, In>>(0x8900, "SLL", Format::kRS),
      make_row<Arch, shift_double_logical<false, Env, In>, kEvenR1>(0x8C00, "SRDL", Format::kRS),
      make_row<Arch, shift_double_logical<true, Env, In>, kEvenR1>(0x8D00, "SLDL", Format::kRS),
      make_row<Arch, shift_arithmetic<uint32_t, false, true, Env, In>>(0xEBDC, "SRAK",
                                                                       Format::kRSY),
      make_row<Arch, shift_arithmetic<uint32_t, true, true, Env, In>, kFixedOverflow>(
          0xEBDD, "SLAK", Format::kRSY),
      make_row<Arch, shift_logical<uint32_t, false, true, Env, In>>(0xEBDE, "SRLK", Format::kRSY),
      make_row<Arch, shift_logical<uint32_t, true, true, Env, In>>(0xEBDF, "SLLK", Format::kRSY),
      make_row<Arch, rotate_left<uint32_t, Env, In>>(0xEB1D, "RLL", Format::kRSY),
  };
  if constexpr (Arch::kProcessor == s370x::Processor::kS370) {
    return kBoth;
  } else {
    constexpr std::array kZArchitecture{
        make_row<Arch, shift_arithmetic<int64_t, false, true, Env, In>>(0xEB0A, "SRAG",
                                                                        Format::kRSY),
        make_row<Arch, shift_arithmetic<int64_t, true, true, Env, In>, kFixedOverflow>(
            0xEB0B, "SLAG", Format::kRSY),
        make_row<Arch, shift_logical<uint64_t, false, true, Env, In>>(0xEB0C, "SRLG", Format::kRSY),
        make_row<Arch, shift_logical<uint64_t, true, true, Env, In>>(0xEB0D, "SLLG", Format::kRSY),
        make_row<Arch, rotate_left<uint64_t, Env, In>>(0xEB1C, "RLLG", Format::kRSY),
    };
    return s370x::executor::join(kBoth, kZArchitecture);
  }
}

}  // namespace tormel::engine::shift_instructions
