#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/executor_row.h"

// Translation through tables, the tests of long operands through them and conversion between the
// Unicode encodings, as templates over the processor's state and instruction. Each processor's
// namespace provides, found by argument-dependent lookup, load, store, store_bytes, target_field
// and set_address (see character_instructions.h).
//
// The operands are in registers: an address by the addressing mode, a length in an odd register,
// its right word or, in the 64-bit mode, all of it. The registers follow the progress, so that the
// instruction resumes where an access exception or its own limit stopped it.
namespace tormel::engine::translation_instructions {

using character_instructions::kIncomplete;
using character_instructions::Register;
using s370x::ProgramCode;
using s370x::tcg_program_interrupt_exit;

// The instructions stop with condition code 3 after this many characters, which lets
// interruptions in; programs branch back to continue.
inline constexpr uint64_t kCharactersPerExecution = 4096;

// The bits of an odd register that hold a length.
template <class Env>
inline uint64_t length_mask(const Env& env) {
  return uint64_t{env.address_mask} | 0xFFFFFFFF;
}

template <class Env>
inline void set_length(Env& env, unsigned r, uint64_t length) {
  const uint64_t mask = length_mask(env);
  env.gpr[r] = static_cast<Register<Env>>((env.gpr[r] & ~mask) | length);
}

// A length that must be a multiple of a character's size.
inline uint64_t whole_characters(uint64_t length, uint64_t character_size) {
  if (length % character_size != 0) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  return length;
}

// The rightmost bit of M3: no test character in a translation, the well-formedness check in a
// conversion.
template <class In>
inline bool has_option(const In& in) {
  return (in.r3 & 1) != 0;
}

// TRANSLATE ONE TO ONE and its relatives. R1 + 1 holds the length of the source, which is at R2;
// the table, on a doubleword boundary, is at the address in general register 1, and general
// register 0 holds the test character.
template <typename From, typename To, class Env, class In>
inline void translate_characters(Env& env, const In& in) {
  constexpr uint64_t kTableAlignment = 8;
  const uint64_t table = env.wrap(env.gpr[1]) & ~(kTableAlignment - 1);
  const auto test = static_cast<To>(env.gpr[0]);
  uint64_t length = whole_characters(env.gpr[in.r1 + 1] & length_mask(env), sizeof(From));
  auto target = env.wrap(env.gpr[in.r1]);
  auto source = env.wrap(env.gpr[in.r2]);
  for (uint64_t i = 0; length != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const To function = load<To>(env, env.wrap(table + load<From>(env, source) * sizeof(To)));
    if (function == test && !has_option(in)) return env.cc.set(1);
    store<To>(env, target, function);
    set_address(env, in.r1, target = env.wrap(target + sizeof(To)));
    set_address(env, in.r2, source = env.wrap(source + sizeof(From)));
    set_length(env, in.r1 + 1, length -= sizeof(From));
  }
  env.cc.set(0);
}

// The M3 bits of TRANSLATE AND TEST EXTENDED: two-byte argument characters, two-byte function
// codes, and with two-byte arguments, a zero function code for those above 255 in place of a
// table entry.
inline constexpr uint8_t kTwoByteArguments = 0x8;  // A
inline constexpr uint8_t kTwoByteFunctions = 0x4;  // F
inline constexpr uint8_t kArgumentLimit = 0x2;     // L

template <typename T, class Env>
inline uint32_t load_unit(Env& env, uint64_t address) {
  return load<T>(env, env.wrap(address));
}

// TRANSLATE AND TEST EXTENDED, or with kReverse its REVERSE form, which starts at the character
// at the first-operand address and goes left. R1 + 1 holds the operand's length, general register
// 1 the table's address. The first nonzero function code goes into the rightmost byte or halfword
// of R2, the rest of it unchanged, and R1 and R1 + 1 are left naming the character that selected
// it (condition code 1); condition code 0 when none does.
template <bool kReverse, class Env, class In>
inline void translate_and_test_extended(Env& env, const In& in) {
  const uint8_t m3 = in.r3;
  const uint64_t size = m3 & kTwoByteArguments ? 2 : 1;
  const bool limited = size == 2 && (m3 & kArgumentLimit);
  const bool wide_functions = (m3 & kTwoByteFunctions) != 0;
  const auto table = env.wrap(env.gpr[1]);
  uint64_t length = whole_characters(env.gpr[in.r1 + 1] & length_mask(env), size);
  auto address = env.wrap(env.gpr[in.r1]);
  for (uint64_t i = 0; length != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const uint32_t argument =
        size == 2 ? load_unit<uint16_t>(env, address) : load_unit<uint8_t>(env, address);
    uint32_t function = 0;
    if (!limited || argument <= 0xFF) {
      function = wide_functions ? load_unit<uint16_t>(env, table + 2 * uint64_t{argument})
                                : load_unit<uint8_t>(env, table + argument);
    }
    if (function != 0) {
      const Register<Env> kept = wide_functions ? ~Register<Env>{0xFFFF} : ~Register<Env>{0xFF};
      env.gpr[in.r2] = (env.gpr[in.r2] & kept) | function;
      return env.cc.set(1);
    }
    set_address(env, in.r1, address = env.wrap(kReverse ? address - size : address + size));
    set_length(env, in.r1 + 1, length -= size);
  }
  env.cc.set(0);
}

// An operand of a conversion: an address in the even register of a pair, its length in the odd.
template <class Env>
class PairOperand : public character_instructions::LongOperand<Env> {
 public:
  PairOperand(Env& env, unsigned even)
      : character_instructions::LongOperand<Env>(env, even, length_mask(env)), env_(env) {}

  template <typename T>
  T peek(uint64_t offset = 0) const {
    return load<T>(env_, this->address_at(offset));
  }

 private:
  Env& env_;
};

// TRANSLATE EXTENDED: the bytes of the first operand, through the 256-byte table at R2, until one
// equals the test byte in general register 0, which stays untranslated.
template <class Env, class In>
inline void translate_extended(Env& env, const In& in) {
  PairOperand<Env> field(env, in.r1);
  const auto test = static_cast<uint8_t>(env.gpr[0]);
  const uint64_t table = env.wrap(env.gpr[in.r2]);
  field.advance(0);
  for (uint64_t i = 0; field.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    uint8_t& byte = target_field(env, field.address(), 1)[0];
    if (byte == test) return env.cc.set(1);
    byte = load<uint8_t>(env, env.wrap(table + byte));
    field.advance(1);
  }
  env.cc.set(0);
}

// The condition codes of a conversion.
inline constexpr unsigned kSourceExhausted = 0;
inline constexpr unsigned kTargetFull = 1;
inline constexpr unsigned kInvalidCharacter = 2;

struct Decoded {
  uint32_t code_point = 0;
  uint32_t length = 0;  // 0 if the conversion ends here, with condition code `cc`
  unsigned cc = kSourceExhausted;
};
inline constexpr Decoded kTruncated{};
inline constexpr Decoded kInvalid{.cc = kInvalidCharacter};

// The bytes of one character, right-aligned.
struct Encoded {
  uint32_t bytes;
  uint32_t length;
};

inline constexpr uint32_t kHighSurrogates = 0xD800;
inline constexpr uint32_t kLowSurrogates = 0xDC00;
inline constexpr uint32_t kSurrogateBits = 0x3FF;
inline constexpr uint32_t kFirstSupplementary = 0x10000;
inline constexpr uint32_t kLastCodePoint = 0x10FFFF;

constexpr bool is_high_surrogate(uint32_t unit) {
  return (unit & ~kSurrogateBits) == kHighSurrogates;
}
constexpr bool is_low_surrogate(uint32_t unit) {
  return (unit & ~kSurrogateBits) == kLowSurrogates;
}

struct Utf8 {
  static constexpr uint8_t kContinuation = 0x80;
  static constexpr uint8_t kContinuationBits = 0x3F;

  static constexpr uint32_t shortest_length(uint32_t code_point) {
    return code_point < 0x80                  ? 1
           : code_point < 0x800               ? 2
           : code_point < kFirstSupplementary ? 3
                                              : 4;
  }

  template <class Operand>
  static Decoded decode(const Operand& source, bool check) {
    if (source.length() == 0) return kTruncated;
    const auto lead = source.template peek<uint8_t>();
    const uint32_t length = std::countl_one(lead);
    if (length == 0) return {lead, 1};
    if (length == 1 || length > 4 || (check && (lead < 0xC2 || lead > 0xF4))) return kInvalid;
    if (source.length() < length) return kTruncated;
    uint32_t code_point = lead & 0xFF >> length;
    for (uint32_t i = 1; i < length; ++i) {
      const auto byte = source.template peek<uint8_t>(i);
      if (check && (byte & ~kContinuationBits) != kContinuation) return kInvalid;
      code_point = code_point << 6 | (byte & kContinuationBits);
    }
    const bool well_formed = length == shortest_length(code_point) &&
                             code_point <= kLastCodePoint && !is_high_surrogate(code_point) &&
                             !is_low_surrogate(code_point);
    return well_formed || !check ? Decoded{code_point, length} : kInvalid;
  }

  static constexpr Encoded encode(uint32_t code_point) {
    const uint32_t length = shortest_length(code_point);
    if (length == 1) return {code_point, 1};
    uint32_t bytes = static_cast<uint8_t>(0xFF00 >> length) | code_point >> 6 * (length - 1);
    for (uint32_t i = length - 1; i-- > 0;) {
      bytes = bytes << 8 | kContinuation | (code_point >> 6 * i & kContinuationBits);
    }
    return {bytes, length};
  }
};

struct Utf16 {
  template <class Operand>
  static Decoded decode(const Operand& source, bool check) {
    if (source.length() < 2) return kTruncated;
    const auto unit = source.template peek<uint16_t>();
    if (!is_high_surrogate(unit)) return {unit, 2};
    if (source.length() < 4) return kTruncated;
    const auto low = source.template peek<uint16_t>(2);
    if (check && !is_low_surrogate(low)) return kInvalid;
    return {kFirstSupplementary + ((unit & kSurrogateBits) << 10 | (low & kSurrogateBits)), 4};
  }

  static constexpr Encoded encode(uint32_t code_point) {
    if (code_point < kFirstSupplementary) return {code_point, 2};
    const uint32_t offset = code_point - kFirstSupplementary;
    const uint32_t high = kHighSurrogates | (offset >> 10 & kSurrogateBits);
    return {high << 16 | kLowSurrogates | (offset & kSurrogateBits), 4};
  }
};

struct Utf32 {
  // The architecture always checks these, and lets low surrogates pass.
  template <class Operand>
  static Decoded decode(const Operand& source, bool) {
    if (source.length() < 4) return kTruncated;
    const auto code_point = source.template peek<uint32_t>();
    if (code_point > kLastCodePoint || is_high_surrogate(code_point)) return kInvalid;
    return {code_point, 4};
  }

  static constexpr Encoded encode(uint32_t code_point) { return {code_point, 4}; }
};

// CONVERT UTF-8 TO UTF-16 and the others: whole characters from the second operand into the
// first, until one of them ends or a character is invalid.
template <typename From, typename To, class Env, class In>
inline void convert(Env& env, const In& in) {
  PairOperand<Env> target(env, in.r1);
  PairOperand<Env> source(env, in.r2);
  for (uint64_t i = 0; i < kCharactersPerExecution; ++i) {
    const Decoded character = From::decode(source, has_option(in));
    if (character.length == 0) return env.cc.set(character.cc);
    const Encoded encoded = To::encode(character.code_point);
    if (target.length() < encoded.length) return env.cc.set(kTargetFull);
    std::array<uint8_t, sizeof encoded.bytes> bytes;
    store_be(bytes.data(), encoded.bytes);
    store_bytes(env, target.address(), std::span<const uint8_t>(bytes).last(encoded.length));
    target.advance(encoded.length);
    source.advance(character.length);
  }
  env.cc.set(kIncomplete);
}

// The rows of the table translations and the Unicode conversions, listed once for both processors
// (s370x/tcg/executor_row.h) and admitted by both.
template <class Arch>
constexpr auto rows() {
  using s370x::Format;
  using s370x::executor::make_row;
  using Env = typename Arch::State;
  using In = typename Arch::Instruction;
  constexpr s370x::RowFlags kTable = s370x::kEvenR1;
  constexpr s370x::RowFlags kPairs = s370x::kEvenR1 | s370x::kEvenR2;
  return std::array{
      make_row<Arch, translate_extended<Env, In>, kTable>(0xB2A5, "TRE", Format::kRRE),
      make_row<Arch, translate_characters<uint16_t, uint16_t, Env, In>, kTable>(0xB990, "TRTT",
                                                                                Format::kRRF),
      make_row<Arch, translate_characters<uint16_t, uint8_t, Env, In>, kTable>(0xB991, "TRTO",
                                                                               Format::kRRF),
      make_row<Arch, translate_characters<uint8_t, uint16_t, Env, In>, kTable>(0xB992, "TROT",
                                                                               Format::kRRF),
      make_row<Arch, translate_characters<uint8_t, uint8_t, Env, In>, kTable>(0xB993, "TROO",
                                                                              Format::kRRF),
      make_row<Arch, translate_and_test_extended<true, Env, In>, kTable | s370x::kNoStore>(
          0xB9BD, "TRTRE", Format::kRRF),
      make_row<Arch, translate_and_test_extended<false, Env, In>, kTable | s370x::kNoStore>(
          0xB9BF, "TRTE", Format::kRRF),
      make_row<Arch, convert<Utf16, Utf8, Env, In>, kPairs>(0xB2A6, "CU21", Format::kRRF),
      make_row<Arch, convert<Utf8, Utf16, Env, In>, kPairs>(0xB2A7, "CU12", Format::kRRF),
      make_row<Arch, convert<Utf8, Utf32, Env, In>, kPairs>(0xB9B0, "CU14", Format::kRRF),
      make_row<Arch, convert<Utf16, Utf32, Env, In>, kPairs>(0xB9B1, "CU24", Format::kRRF),
      make_row<Arch, convert<Utf32, Utf8, Env, In>, kPairs>(0xB9B2, "CU41", Format::kRRE),
      make_row<Arch, convert<Utf32, Utf16, Env, In>, kPairs>(0xB9B3, "CU42", Format::kRRE),
  };
}

}  // namespace tormel::engine::translation_instructions
