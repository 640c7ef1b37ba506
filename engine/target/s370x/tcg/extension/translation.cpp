// Translation through tables, and conversion between the Unicode encodings.

#include <array>
#include <bit>

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/extension/counted_operand.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x::extension {
namespace {

// The rightmost bit of M3: no test character in a translation, well-formedness checking in a
// conversion.
bool has_option(const Instruction& in) { return (in.r3 & 1) != 0; }

void translate_extended(CpuState& env, const Instruction& in) {
  CountedOperand field(env, in.r1);
  const uint32_t table = env.gpr[in.r2];
  const uint8_t test = env.gpr[0];
  for (unsigned i = 0; field.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const auto byte = field.peek<uint8_t>();
    if (byte == test) return env.cc.set(1);
    store<uint8_t>(env, field.address(), load<uint8_t>(env, env.wrap(table + byte)));
    field.advance(1);
  }
  env.cc.set(0);
}

// TRANSLATE ONE TO ONE and its relatives. R1 + 1 holds the length of the source, which is at R2.
template <typename From, typename To>
void translate_characters(CpuState& env, const Instruction& in) {
  constexpr uint32_t kTableAlignment = 8;
  const uint32_t table = env.gpr[1] & -kTableAlignment;
  const To test = env.gpr[0];
  uint32_t length = require_aligned(env.gpr[in.r1 + 1], sizeof(From));
  uint32_t target = env.wrap(env.gpr[in.r1]);
  uint32_t source = env.wrap(env.gpr[in.r2]);
  for (unsigned i = 0; length != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const To function = load<To>(env, env.wrap(table + load<From>(env, source) * sizeof(To)));
    if (function == test && !has_option(in)) return env.cc.set(1);
    store<To>(env, target, function);
    env.gpr[in.r1] = target = env.wrap(target + sizeof(To));
    env.gpr[in.r2] = source = env.wrap(source + sizeof(From));
    env.gpr[in.r1 + 1] = length -= sizeof(From);
  }
  env.cc.set(0);
}

// The first-operand address names the rightmost byte.
constexpr auto translate_and_test_reverse =
    character_instructions::translate_and_test<true, CpuState, Instruction>;

// The condition codes of a conversion.
constexpr unsigned kSourceExhausted = 0;
constexpr unsigned kTargetFull = 1;
constexpr unsigned kInvalidCharacter = 2;

struct Decoded {
  uint32_t code_point = 0;
  uint32_t length = 0;  // 0 if the conversion ends here, with condition code `cc`
  unsigned cc = kSourceExhausted;
};
constexpr Decoded kTruncated{};
constexpr Decoded kInvalid{.cc = kInvalidCharacter};

// The bytes of one character, right-aligned.
struct Encoded {
  uint32_t bytes;
  uint32_t length;
};

constexpr uint32_t kHighSurrogates = 0xD800;
constexpr uint32_t kLowSurrogates = 0xDC00;
constexpr uint32_t kSurrogateBits = 0x3FF;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

bool is_high_surrogate(uint32_t unit) { return (unit & ~kSurrogateBits) == kHighSurrogates; }
bool is_low_surrogate(uint32_t unit) { return (unit & ~kSurrogateBits) == kLowSurrogates; }

struct Utf8 {
  static constexpr uint8_t kContinuation = 0x80;
  static constexpr uint8_t kContinuationBits = 0x3F;

  static uint32_t shortest_length(uint32_t code_point) {
    return code_point < 0x80                  ? 1
           : code_point < 0x800               ? 2
           : code_point < kFirstSupplementary ? 3
                                              : 4;
  }

  static Decoded decode(const CountedOperand& source, bool check) {
    if (source.length() == 0) return kTruncated;
    const auto lead = source.peek<uint8_t>();
    const uint32_t length = std::countl_one(lead);
    if (length == 0) return {lead, 1};
    if (length == 1 || length > 4 || (check && (lead < 0xC2 || lead > 0xF4))) return kInvalid;
    if (source.length() < length) return kTruncated;
    uint32_t code_point = lead & 0xFF >> length;
    for (uint32_t i = 1; i < length; ++i) {
      const auto byte = source.peek<uint8_t>(i);
      if (check && (byte & ~kContinuationBits) != kContinuation) return kInvalid;
      code_point = code_point << 6 | (byte & kContinuationBits);
    }
    const bool well_formed = length == shortest_length(code_point) &&
                             code_point <= kLastCodePoint && !is_high_surrogate(code_point) &&
                             !is_low_surrogate(code_point);
    return well_formed || !check ? Decoded{code_point, length} : kInvalid;
  }

  static Encoded encode(uint32_t code_point) {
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
  static Decoded decode(const CountedOperand& source, bool check) {
    if (source.length() < 2) return kTruncated;
    const auto unit = source.peek<uint16_t>();
    if (!is_high_surrogate(unit)) return {unit, 2};
    if (source.length() < 4) return kTruncated;
    const auto low = source.peek<uint16_t>(2);
    if (check && !is_low_surrogate(low)) return kInvalid;
    return {kFirstSupplementary + ((unit & kSurrogateBits) << 10 | (low & kSurrogateBits)), 4};
  }

  static Encoded encode(uint32_t code_point) {
    if (code_point < kFirstSupplementary) return {code_point, 2};
    const uint32_t offset = code_point - kFirstSupplementary;
    const uint32_t high = kHighSurrogates | (offset >> 10 & kSurrogateBits);
    return {high << 16 | kLowSurrogates | (offset & kSurrogateBits), 4};
  }
};

struct Utf32 {
  // The architecture always checks these, and lets low surrogates pass.
  static Decoded decode(const CountedOperand& source, bool) {
    if (source.length() < 4) return kTruncated;
    const auto code_point = source.peek<uint32_t>();
    if (code_point > kLastCodePoint || is_high_surrogate(code_point)) return kInvalid;
    return {code_point, 4};
  }

  static Encoded encode(uint32_t code_point) { return {code_point, 4}; }
};

template <typename From, typename To>
void convert(CpuState& env, const Instruction& in) {
  CountedOperand target(env, in.r1);
  CountedOperand source(env, in.r2);
  for (unsigned i = 0; i < kCharactersPerExecution; ++i) {
    const Decoded character = From::decode(source, has_option(in));
    if (character.length == 0) return env.cc.set(character.cc);
    const Encoded encoded = To::encode(character.code_point);
    if (target.length() < encoded.length) return env.cc.set(kTargetFull);
    std::array<uint8_t, sizeof encoded.bytes> bytes;
    store_be(bytes.data(), encoded.bytes);
    store_bytes(env, target.address(), std::span(bytes).last(encoded.length));
    target.advance(encoded.length);
    source.advance(character.length);
  }
  env.cc.set(kIncomplete);
}

constexpr RowFlags kPairs = kEvenR1 | kEvenR2;

constexpr InstructionRow kRows[] = {
    row<translate_extended, kEvenR1>(0xB2A5, "TRE", Format::kRRE),
    row<translate_characters<uint16_t, uint16_t>, kEvenR1>(0xB990, "TRTT", Format::kRRF),
    row<translate_characters<uint16_t, uint8_t>, kEvenR1>(0xB991, "TRTO", Format::kRRF),
    row<translate_characters<uint8_t, uint16_t>, kEvenR1>(0xB992, "TROT", Format::kRRF),
    row<translate_characters<uint8_t, uint8_t>, kEvenR1>(0xB993, "TROO", Format::kRRF),
    row<translate_and_test_reverse, kNoStore>(0xD000, "TRTR", Format::kSS),
    row<convert<Utf16, Utf8>, kPairs>(0xB2A6, "CU21", Format::kRRF),
    row<convert<Utf8, Utf16>, kPairs>(0xB2A7, "CU12", Format::kRRF),
    row<convert<Utf8, Utf32>, kPairs>(0xB9B0, "CU14", Format::kRRF),
    row<convert<Utf16, Utf32>, kPairs>(0xB9B1, "CU24", Format::kRRF),
    row<convert<Utf32, Utf8>, kPairs>(0xB9B2, "CU41", Format::kRRE),
    row<convert<Utf32, Utf16>, kPairs>(0xB9B3, "CU42", Format::kRRE),
};

}  // namespace

Rows translation_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
