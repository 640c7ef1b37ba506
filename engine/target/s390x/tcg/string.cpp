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

constexpr auto mvcle =
    character::move_long_extended<uint8_t, kBytesPerExecution, CpuState, Instruction>;
constexpr auto clcle =
    character::compare_long_extended<uint8_t, kBytesPerExecution, CpuState, Instruction>;
constexpr auto checksum = character::checksum<kBytesPerExecution, CpuState, Instruction>;

// TRANSLATE EXTENDED stops at the test byte of general register 0, untranslated.
void translate_extended(CpuState& env, const Instruction& in) {
  LongOperand field(env, in.r1, character::extended_length_mask(env));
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
