#pragma once

#include <array>
#include <cstdint>

#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s370x/arith/uint128.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/decimal_instructions.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The conversions between packed numbers and ASCII or Unicode digits, and the test of a packed
// number, as templates over the processor's state and instruction. Each processor's namespace
// provides, found by argument-dependent lookup, address1, address2, source_field and target_field.
namespace tormel::engine::decimal_text_instructions {

using s370x::ProgramCode;
using s370x::tcg_program_interrupt_exit;
using s370x::Uint128;
namespace decimal = s370x::decimal;

// The packed operand has 31 digits and a sign; the text one up to 32 characters.
inline constexpr uint32_t kPackedLength = 16;
inline constexpr uint32_t kMostCharacters = 32;
inline constexpr uint32_t kAscii = 1;  // bytes in a character
inline constexpr uint32_t kUnicode = 2;

template <class In>
inline uint32_t text_length(const In& in, uint32_t character_size) {
  const uint32_t length = in.l + 1;
  if (length > kMostCharacters * character_size || length % character_size != 0) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  return length;
}

// PACK ASCII and PACK UNICODE: the digits are not checked, and the first of 32 has no room.
template <uint32_t kCharacterSize, class Env, class In>
inline void pack_text(Env& env, const In& in) {
  const auto text = source_field(env, address2(env, in), text_length(in, kCharacterSize));
  Uint128 digits = 0;
  for (uint32_t i = kCharacterSize - 1; i < text.size(); i += kCharacterSize) {
    digits = digits << 4 | (text[i] & 0xF);
  }
  decimal_instructions::store_packed(target_field(env, address1(env, in), kPackedLength),
                                     decimal::pack<Uint128>({digits, false}));
}

// UNPACK ASCII and UNPACK UNICODE: the condition code is the sign's, or 3 for an invalid one.
template <uint32_t kCharacterSize, class Env, class In>
inline void unpack_text(Env& env, const In& in) {
  const uint32_t length = text_length(in, kCharacterSize);
  const Uint128 field = decimal_instructions::load_packed(env, address2(env, in), kPackedLength);
  const auto text = target_field(env, address1(env, in), length);
  auto [digits, minus] = decimal::unpack(field);
  for (uint32_t end = length; end != 0; end -= kCharacterSize, digits >>= 4) {
    if (kCharacterSize == kUnicode) text[end - 2] = 0;
    text[end - 1] = '0' | (digits & 0xF);
  }
  env.cc.set(decimal::has_valid_sign(field) ? minus : 3);
}

// TEST DECIMAL: 1 for an invalid sign, 2 for an invalid digit, 3 for both.
template <class Env, class In>
inline void test_decimal(Env& env, const In& in) {
  const Uint128 field = decimal_instructions::load_packed(env, address1(env, in), in.l1 + 1);
  env.cc.set(!decimal::has_valid_sign(field) + 2 * !decimal::has_valid_digits(field));
}

// The rows of these instructions, listed once for both processors and admitted by both.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  return std::array{
      make_row<Arch, pack_text<kUnicode, Env, In>>(0xE100, "PKU", Format::kSS),
      make_row<Arch, unpack_text<kUnicode, Env, In>>(0xE200, "UNPKU", Format::kSS),
      make_row<Arch, pack_text<kAscii, Env, In>>(0xE900, "PKA", Format::kSS),
      make_row<Arch, unpack_text<kAscii, Env, In>>(0xEA00, "UNPKA", Format::kSS),
      make_row<Arch, test_decimal<Env, In>, s370x::kNoStore>(0xEBC0, "TP", Format::kRSL),
  };
}

}  // namespace tormel::engine::decimal_text_instructions
