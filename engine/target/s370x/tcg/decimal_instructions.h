#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <utility>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s370x/arith/uint128.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The decimal instructions of both processors, as templates over the processor's state and
// instruction. Each processor's namespace provides, found by argument-dependent lookup, its storage
// access (address1, address2, source_field, target_field, cached_for_read, cached_for_write, load,
// load_bytes) and decimal_data_exception(env), which raises the data exception of an invalid
// decimal operand.
//
// Both operands are fetched whole, the second one first, and checked before anything is stored;
// only editing stores as it goes.
namespace tormel::engine::decimal_instructions {

using s370x::ProgramCode;
using s370x::ProgramException;
using s370x::tcg_program_interrupt_exit;
using s370x::Uint128;
namespace decimal = s370x::decimal;

enum class Operation { kAdd, kSubtract, kZeroAndAdd, kCompare, kMultiply, kDivide };

inline constexpr uint32_t kLongestShortField = sizeof(uint64_t);
inline constexpr uint32_t kLongestMultiplier = 8;

// A short field is read and written in the same pieces, so that the host can forward the result of
// one instruction to the next.
[[gnu::always_inline]] inline uint64_t read_short_field(const uint8_t* bytes, uint32_t length) {
  if (length == kLongestShortField) return load_be<uint64_t>(bytes);
  uint64_t field = 0;
  if (length & 4) field = load_be<uint32_t>(bytes);
  if (length & 2) field = field << 16 | load_be<uint16_t>(bytes + (length & 4));
  if (length & 1) field = field << 8 | bytes[length - 1];
  return field;
}

[[gnu::always_inline]] inline void write_short_field(uint8_t* bytes, uint32_t length,
                                                     uint64_t field) {
  if (length == kLongestShortField) return store_be(bytes, field);
  if (length & 1) bytes[length - 1] = field;
  if (length & 2) store_be<uint16_t>(bytes + (length & 4), field >> 8 * (length & 1));
  if (length & 4) store_be<uint32_t>(bytes, field >> 8 * (length & 3));
}

template <class Env>
Uint128 load_packed(Env& env, uint64_t address, uint32_t length) {
  const auto source = source_field(env, address, length);
  Uint128 field = 0;
  for (uint32_t i = 0; i < length; ++i) field = field << 8 | source[i];
  return field;
}

template <class Target>
void store_packed(const Target& target, Uint128 field) {
  for (uint32_t i = target.size(); i-- > 0; field >>= 8) target[i] = static_cast<uint8_t>(field);
}

template <class Word, class Env>
decimal::Number<Word> checked(Env& env, Word field) {
  if (!decimal::is_valid(field)) decimal_data_exception(env);
  return decimal::unpack(field);
}

// Follows the store of a result that may have overflowed.
template <class Env>
void complete(Env& env, unsigned cc) {
  env.cc.set(cc);
  if (cc == decimal::kOverflowCode && env.psw.has(s370x::kPswDecimalOverflow)) {
    tcg_program_interrupt_exit(ProgramCode::kDecimalOverflow);
  }
}

// The true result of AP, SP or ZAP.
template <Operation kOperation, class Word, class Env>
[[gnu::always_inline]] inline decimal::Number<Word> sum(Env& env, Word first, Word second) {
  const auto addend = checked(env, second);
  if (kOperation == Operation::kZeroAndAdd) return addend;
  return decimal::add(checked(env, first),
                      kOperation == Operation::kAdd ? addend : addend.negated());
}

template <Operation kOperation, class Env, class In>
void multiply_or_divide(Env& env, const In& in, Uint128 first, Uint128 second) {
  constexpr bool kMultiply = kOperation == Operation::kMultiply;
  const auto left = checked(env, first);
  const auto right = checked(env, second);
  const auto target = target_field(env, address1(env, in), in.l1 + 1);
  const auto result =
      (kMultiply ? decimal::multiply : decimal::divide)(left, in.l1 + 1, right, in.l2 + 1);
  if (!result) {
    tcg_program_interrupt_exit(kMultiply ? ProgramCode::kData : ProgramCode::kDecimalDivide);
  }
  store_packed(target, *result);
}

// The general path: any lengths, any mapping.
template <Operation kOperation, class Env, class In>
[[gnu::noinline]] void decimal_general(Env& env, const In& in) {
  constexpr bool kAdditive = kOperation < Operation::kMultiply;
  if (!kAdditive && (in.l2 >= kLongestMultiplier || in.l2 >= in.l1)) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  const Uint128 second = load_packed(env, address2(env, in), in.l2 + 1);
  const Uint128 first = load_packed(env, address1(env, in), in.l1 + 1);
  if constexpr (kOperation == Operation::kCompare) {
    env.cc.set(decimal::compare(checked(env, first), checked(env, second)));
  } else if constexpr (kAdditive) {
    const auto [field, cc] = decimal::fit(sum<kOperation>(env, first, second), in.l1 + 1);
    store_packed(target_field(env, address1(env, in), in.l1 + 1), field);
    complete(env, cc);
  } else {
    multiply_or_divide<kOperation>(env, in, first, second);
  }
}

// AP, SP, ZAP and CP in 64-bit words, when both operands are short and their pages are at hand.
template <Operation kOperation, class Env, class In>
void decimal_short(Env& env, const In& in) {
  const uint32_t length1 = in.l1 + 1;
  const uint32_t length2 = in.l2 + 1;
  if ((in.l1 | in.l2) >= kLongestShortField) return decimal_general<kOperation>(env, in);
  const uint8_t* source = cached_for_read(env, address2(env, in), length2);
  if constexpr (kOperation == Operation::kCompare) {
    const uint8_t* first = cached_for_read(env, address1(env, in), length1);
    if (source == nullptr || first == nullptr) return decimal_general<kOperation>(env, in);
    env.cc.set(decimal::compare(checked(env, read_short_field(first, length1)),
                                checked(env, read_short_field(source, length2))));
  } else {
    uint8_t* target = cached_for_write(env, address1(env, in), length1);
    if (source == nullptr || target == nullptr) return decimal_general<kOperation>(env, in);
    const auto [field, cc] =
        decimal::fit(sum<kOperation>(env, read_short_field(target, length1),
                                     read_short_field(source, length2)),
                     length1);
    write_short_field(target, length1, field);
    complete(env, cc);
  }
}

template <class Env, class In>
void shift_and_round(Env& env, const In& in) {
  const uint32_t length = in.l1 + 1;
  const unsigned rounding_digit = in.l2;
  const auto number = checked(env, load_packed(env, address1(env, in), length));
  if (rounding_digit > decimal::kLargestDigit) decimal_data_exception(env);
  const int amount = static_cast<int8_t>(address2(env, in) << 2) >> 2;  // six bits, signed
  const auto [field, cc] = decimal::shift_and_round(number, length, amount, rounding_digit);
  store_packed(target_field(env, address1(env, in), length), field);
  complete(env, cc);
}

// Turns the bytes of an edit pattern into result bytes, fetching source digits as they are needed.
template <class Env>
class Editor {
 public:
  static constexpr uint32_t kNoMark = -1;

  Editor(Env& env, uint64_t source, uint8_t fill) : env_(env), source_(source), fill_(fill) {}

  uint8_t edit(uint8_t pattern, uint32_t offset) {
    if (pattern == kDigitSelector || pattern == kSignificanceStarter) {
      return edit_digit(pattern == kSignificanceStarter, offset);
    }
    if (pattern == kFieldSeparator) significance_ = field_nonzero_ = field_marked_ = false;
    return significance_ ? pattern : fill_;
  }

  // The offset of the last digit that started the significance of a field, or kNoMark.
  uint32_t mark() const { return mark_; }
  unsigned condition_code() const { return !field_nonzero_ ? 0 : significance_ ? 1 : 2; }

 private:
  static constexpr uint8_t kDigitSelector = 0x20;
  static constexpr uint8_t kSignificanceStarter = 0x21;
  static constexpr uint8_t kFieldSeparator = 0x22;
  static constexpr uint8_t kZone = 0xF0;

  struct SourceDigit {
    uint8_t value;
    bool before_plus_sign;
  };

  SourceDigit next_digit() {
    if (right_digit_pending_) {
      right_digit_pending_ = false;
      return {right_half_, false};
    }
    const uint8_t byte = load<uint8_t>(env_, source_);
    source_ = env_.wrap(source_ + 1);
    const uint8_t left_half = byte >> 4;
    if (left_half > decimal::kLargestDigit) decimal_data_exception(env_);
    right_half_ = byte & 0xF;
    right_digit_pending_ = !decimal::is_sign(right_half_);
    return {left_half, !right_digit_pending_ && !decimal::is_minus_sign(right_half_)};
  }

  uint8_t edit_digit(bool starts_significance, uint32_t offset) {
    const auto [digit, before_plus_sign] = next_digit();
    if (digit != 0) {
      if (!significance_ && !field_marked_) {
        mark_ = offset;
        field_marked_ = true;
      }
      significance_ = field_nonzero_ = true;
    }
    const uint8_t result = significance_ ? kZone | digit : fill_;
    significance_ = (significance_ || starts_significance) && !before_plus_sign;
    return result;
  }

  Env& env_;
  uint64_t source_;
  uint8_t fill_;
  uint8_t right_half_ = 0;
  bool right_digit_pending_ = false;
  bool significance_ = false;
  bool field_nonzero_ = false;
  bool field_marked_ = false;
  uint32_t mark_ = kNoMark;
};

// EDIT, and with kMark EDIT AND MARK, which puts the address of the first significant digit into
// the bits of general register 1 that the addressing mode uses.
template <bool kMark, class Env, class In>
void edit(Env& env, const In& in) {
  const auto address = address1(env, in);
  const uint32_t length = in.l + 1;
  std::array<uint8_t, 256> pattern;
  load_bytes(env, address, std::span(pattern).first(length));
  const auto result = target_field(env, address, length);
  Editor<Env> editor(env, address2(env, in), pattern[0]);
  try {
    for (uint32_t i = 0; i < length; ++i) result[i] = editor.edit(pattern[i], i);
  } catch (const ProgramException& exception) {
    // After an access exception the instruction may run again, and then needs its pattern.
    if (exception.code != ProgramCode::kData) {
      for (uint32_t i = 0; i < length; ++i) result[i] = pattern[i];
    }
    throw;
  }
  if (kMark && editor.mark() != Editor<Env>::kNoMark) {
    character_instructions::insert_found_address(env, env.wrap(address + editor.mark()));
  }
  env.cc.set(editor.condition_code());
}

// The conversions between zoned and packed numbers work from right to left, and store each result
// byte as soon as the bytes it needs are fetched.
inline constexpr uint8_t kDigit = 0x0F;
inline constexpr uint8_t kZone = 0xF0;

template <class Env>
class RightToLeft {
 public:
  template <class In>
  RightToLeft(Env& env, const In& in)
      : source_(source_field(env, address2(env, in), in.l2 + 1)),
        target_(target_field(env, address1(env, in), in.l1 + 1)) {}

  bool done() const { return unwritten_ == 0; }
  // The source is extended on the left with zeros.
  uint8_t take() { return unread_ == 0 ? 0 : source_[--unread_]; }
  uint8_t peek_target() const { return target_[unwritten_ - 1]; }
  void put(uint8_t byte) { target_[--unwritten_] = byte; }

 private:
  decltype(source_field(std::declval<Env&>(), 0, 1)) source_;
  decltype(target_field(std::declval<Env&>(), 0, 1)) target_;
  uint32_t unread_ = source_.size();
  uint32_t unwritten_ = target_.size();
};

template <class Env, class In>
void pack(Env& env, const In& in) {
  RightToLeft<Env> operands(env, in);
  operands.put(std::rotl(operands.take(), 4));
  while (!operands.done()) {
    const uint8_t right = operands.take() & kDigit;
    operands.put(operands.take() << 4 | right);
  }
}

template <class Env, class In>
void unpack(Env& env, const In& in) {
  RightToLeft<Env> operands(env, in);
  operands.put(std::rotl(operands.take(), 4));
  while (!operands.done()) {
    const uint8_t digits = operands.take();
    operands.put(kZone | digits);
    if (!operands.done()) operands.put(kZone | digits >> 4);
  }
}

template <class Env, class In>
void move_with_offset(Env& env, const In& in) {
  RightToLeft<Env> operands(env, in);
  uint8_t right = operands.peek_target() & kDigit;
  while (!operands.done()) {
    const uint8_t byte = operands.take();
    operands.put(byte << 4 | right);
    right = byte >> 4;
  }
}

// The rows of the packed-decimal instructions that both processors share, listed once for both
// (s370x/tcg/executor_row.h) and admitted by both.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::kNoStore;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  return std::array{
      make_row<Arch, edit<false, Env, In>>(0xDE00, "ED", Format::kSS),
      make_row<Arch, edit<true, Env, In>>(0xDF00, "EDMK", Format::kSS),
      make_row<Arch, shift_and_round<Env, In>>(0xF000, "SRP", Format::kSS),
      make_row<Arch, move_with_offset<Env, In>>(0xF100, "MVO", Format::kSS),
      make_row<Arch, pack<Env, In>>(0xF200, "PACK", Format::kSS),
      make_row<Arch, unpack<Env, In>>(0xF300, "UNPK", Format::kSS),
      make_row<Arch, decimal_short<Operation::kZeroAndAdd, Env, In>>(0xF800, "ZAP", Format::kSS),
      make_row<Arch, decimal_short<Operation::kCompare, Env, In>, kNoStore>(0xF900, "CP",
                                                                            Format::kSS),
      make_row<Arch, decimal_short<Operation::kAdd, Env, In>>(0xFA00, "AP", Format::kSS),
      make_row<Arch, decimal_short<Operation::kSubtract, Env, In>>(0xFB00, "SP", Format::kSS),
      make_row<Arch, decimal_general<Operation::kMultiply, Env, In>>(0xFC00, "MP", Format::kSS),
      make_row<Arch, decimal_general<Operation::kDivide, Env, In>>(0xFD00, "DP", Format::kSS),
  };
}

}  // namespace tormel::engine::decimal_instructions
