// Instructions on strings of bytes: storage to storage with a length of up to 256, on one byte with
// an immediate, and with a long length or an ending character; those that the System/370 processor
// has too are shared with it. Overlapping operands give the result of processing one byte at a time
// from left to right.

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <span>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

namespace character = character_instructions;
using character::kIncomplete;
using LongOperand = character::LongOperand<CpuState>;

// The instructions of unbounded length stop with condition code 3 after about this many bytes,
// which lets interruptions in; programs branch back to continue.
constexpr uint64_t kBytesPerExecution = 64 * 1024;

constexpr auto quick_mvc = character::quick_mvc<CpuState, Instruction>;
constexpr auto mvc = character::mvc<CpuState, Instruction>;
constexpr auto quick_clc = character::quick_clc<CpuState, Instruction>;
constexpr auto clc = character::clc<CpuState, Instruction>;
template <uint8_t kMovedBits>
constexpr auto move_half_bytes = character::move_half_bytes<kMovedBits, CpuState, Instruction>;
template <typename Operation>
constexpr auto bitwise_characters = character::bitwise_characters<Operation, CpuState, Instruction>;
constexpr auto xc = character::xc<CpuState, Instruction>;
constexpr auto translate = character::translate<CpuState, Instruction>;
template <bool kReverse>
constexpr auto translate_and_test = character::translate_and_test<kReverse, CpuState, Instruction>;
template <typename Operation>
constexpr auto bitwise_immediate = character::bitwise_immediate<Operation, CpuState, Instruction>;
constexpr auto compare_logical_immediate =
    character::compare_logical_immediate<CpuState, Instruction>;
constexpr auto test_under_mask = character::test_under_mask<CpuState, Instruction>;
constexpr auto mvcl = character::mvcl<CpuState, Instruction>;
constexpr auto clcl = character::clcl<CpuState, Instruction>;
constexpr auto move_string = character::move_string<CpuState, Instruction>;
constexpr auto compare_string = character::compare_string<CpuState, Instruction>;
constexpr auto search_string = character::search_string<uint8_t, CpuState, Instruction>;

// The EXTENDED forms have 32-bit lengths, or 64-bit ones in the 64-bit mode.
uint64_t extended_length_mask(const CpuState& env) {
  return env.psw.has(kPsw64BitAddressing) ? ~uint64_t{0} : 0xFFFFFFFF;
}

void mvcle(CpuState& env, const Instruction& in) {
  LongOperand target(env, in.r1, extended_length_mask(env));
  LongOperand source(env, in.r3, extended_length_mask(env));
  const uint64_t target_length = target.length();
  const uint64_t source_length = source.length();
  target.advance(0);
  source.advance(0);
  if (!character::move_long(env, target, source, address2(env, in), kBytesPerExecution)) {
    return env.cc.set(kIncomplete);
  }
  env.cc.set_comparison(target_length, source_length);
}

void clcle(CpuState& env, const Instruction& in) {
  LongOperand first(env, in.r1, extended_length_mask(env));
  LongOperand second(env, in.r3, extended_length_mask(env));
  first.advance(0);
  second.advance(0);
  const std::optional<int> difference =
      character::compare_long(first, second, address2(env, in), kBytesPerExecution);
  if (!difference) return env.cc.set(kIncomplete);
  env.cc.set_arithmetic(*difference);
}

// TRANSLATE EXTENDED stops at the test byte of general register 0, untranslated.
void translate_extended(CpuState& env, const Instruction& in) {
  LongOperand field(env, in.r1, extended_length_mask(env));
  const auto test = static_cast<uint8_t>(env.gpr[0]);
  const uint64_t table = env.wrap(env.gpr[in.r2]);
  field.advance(0);
  for (uint64_t done = 0; field.length() != 0; ++done) {
    if (done == kBytesPerExecution) return env.cc.set(kIncomplete);
    uint8_t& byte = target_field(env, field.address(), 1)[0];
    if (byte == test) return env.cc.set(1);
    byte = load<uint8_t>(env, env.wrap(table + byte));
    field.advance(1);
  }
  env.cc.set(0);
}

// CHECKSUM adds the words of the second operand into the right half of R1 with an end-around carry;
// a last partial word is padded with zeros.
void checksum(CpuState& env, const Instruction& in) {
  constexpr uint32_t kWord = 4;
  LongOperand source(env, in.r2, extended_length_mask(env));
  source.advance(0);
  uint32_t sum = env.low(in.r1);
  for (uint64_t done = 0; source.length() != 0; done += kWord) {
    if (done == kBytesPerExecution) {
      env.set_low(in.r1, sum);
      return env.cc.set(kIncomplete);
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(source.length(), kWord));
    std::array<uint8_t, kWord> bytes{};
    if (const uint8_t* host = cached_for_read(env, source.address(), count)) {
      std::memcpy(bytes.data(), host, count);
    } else {
      load_bytes(env, source.address(), std::span(bytes).first(count));
    }
    const uint64_t wide = uint64_t{sum} + load_be<uint32_t>(bytes.data());
    sum = static_cast<uint32_t>(wide + (wide >> 32));
    // The sum so far goes into R1 with each step, so that an access exception loses nothing.
    env.set_low(in.r1, sum);
    source.advance(count);
  }
  env.cc.set(0);
}

constexpr InstructionRow kRows[] = {
    row<move_half_bytes<0x0F>>(0xD100, "MVN", Format::kSS),
    quick_row<mvc, quick_mvc>(0xD200, "MVC", Format::kSS),
    row<move_half_bytes<0xF0>>(0xD300, "MVZ", Format::kSS),
    row<bitwise_characters<std::bit_and<>>>(0xD400, "NC", Format::kSS),
    quick_row<clc, quick_clc, kNoStore>(0xD500, "CLC", Format::kSS),
    row<bitwise_characters<std::bit_or<>>>(0xD600, "OC", Format::kSS),
    row<xc>(0xD700, "XC", Format::kSS),
    row<translate>(0xDC00, "TR", Format::kSS),
    row<translate_and_test<false>, kNoStore>(0xDD00, "TRT", Format::kSS),
    row<translate_and_test<true>, kNoStore>(0xD000, "TRTR", Format::kSS),

    row<bitwise_immediate<std::bit_and<>>>(0x9400, "NI", Format::kSI),
    row<bitwise_immediate<std::bit_and<>>>(0xEB54, "NIY", Format::kSIY),
    row<bitwise_immediate<std::bit_or<>>>(0x9600, "OI", Format::kSI),
    row<bitwise_immediate<std::bit_or<>>>(0xEB56, "OIY", Format::kSIY),
    row<bitwise_immediate<std::bit_xor<>>>(0x9700, "XI", Format::kSI),
    row<bitwise_immediate<std::bit_xor<>>>(0xEB57, "XIY", Format::kSIY),
    row<test_under_mask, kNoStore>(0x9100, "TM", Format::kSI),
    row<test_under_mask, kNoStore>(0xEB51, "TMY", Format::kSIY),
    row<compare_logical_immediate, kNoStore>(0x9500, "CLI", Format::kSI),
    row<compare_logical_immediate, kNoStore>(0xEB55, "CLIY", Format::kSIY),

    row<mvcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0E00, "MVCL", Format::kRR),
    row<clcl, kEvenR1 | kEvenR2 | kLongRunning>(0x0F00, "CLCL", Format::kRR),
    row<mvcle, kEvenR1 | kEvenR3>(0xA800, "MVCLE", Format::kRS),
    row<clcle, kEvenR1 | kEvenR3 | kNoStore>(0xA900, "CLCLE", Format::kRS),
    row<translate_extended, kEvenR1>(0xB2A5, "TRE", Format::kRRE),
    row<checksum, kEvenR2 | kNoStore>(0xB241, "CKSM", Format::kRRE),
    row<move_string>(0xB255, "MVST", Format::kRRE),
    row<compare_string, kNoStore>(0xB25D, "CLST", Format::kRRE),
    row<search_string, kNoStore>(0xB25E, "SRST", Format::kRRE),
};

}  // namespace

Rows string_rows() { return kRows; }

}  // namespace tormel::engine::s390x
