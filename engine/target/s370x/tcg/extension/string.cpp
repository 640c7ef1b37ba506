// Moving, comparing, searching and summing strings that have a long length or an ending character.

#include <algorithm>

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/extension/counted_operand.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/load_store.h"

namespace tormel::engine::s370x::extension {
namespace {

template <typename Character>
CountedOperand whole_characters(CpuState& env, unsigned even) {
  require_aligned(env.gpr[even + 1], sizeof(Character));
  return {env, even};
}

template <typename Character>
void move_long(CpuState& env, const Instruction& in) {
  CountedOperand target = whole_characters<Character>(env, in.r1);
  CountedOperand source = whole_characters<Character>(env, in.r3);
  const Character padding = address2(env, in);
  const uint32_t target_length = target.length();
  const uint32_t source_length = source.length();
  for (unsigned i = 0; target.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    store<Character>(env, target.address(), source.peek_or(padding));
    target.advance(sizeof(Character));
    source.advance(sizeof(Character));
  }
  env.cc.set_comparison(target_length, source_length);
}

template <typename Character>
void compare_long(CpuState& env, const Instruction& in) {
  CountedOperand first = whole_characters<Character>(env, in.r1);
  CountedOperand second = whole_characters<Character>(env, in.r3);
  const Character padding = address2(env, in);
  for (unsigned i = 0; first.length() != 0 || second.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const Character left = first.peek_or(padding);
    const Character right = second.peek_or(padding);
    const uint32_t step = left == right ? sizeof(Character) : 0;
    first.advance(step);
    second.advance(step);
    if (left != right) return env.cc.set_comparison(left, right);
  }
  env.cc.set(0);
}

// Adds words with an end-around carry; a last partial word is padded with zeros.
void checksum(CpuState& env, const Instruction& in) {
  CountedOperand source(env, in.r2);
  uint32_t sum = env.gpr[in.r1];
  for (unsigned i = 0; source.length() != 0; ++i) {
    if (i == kCharactersPerExecution) return env.cc.set(kIncomplete);
    const uint32_t count = std::min<uint32_t>(source.length(), sizeof sum);
    uint8_t bytes[sizeof sum] = {};
    load_bytes(env, source.address(), std::span(bytes).first(count));
    const uint64_t wide_sum = uint64_t{sum} + load_be<uint32_t>(bytes);
    env.gpr[in.r1] = sum = wide_sum + (wide_sum >> 32);
    source.advance(count);
  }
  env.cc.set(0);
}

constexpr auto move_string = character_instructions::move_string<CpuState, Instruction>;
constexpr auto compare_string = character_instructions::compare_string<CpuState, Instruction>;
template <typename Character>
constexpr auto search_string =
    character_instructions::search_string<Character, CpuState, Instruction>;

constexpr RowFlags kPairs = kEvenR1 | kEvenR3;

constexpr InstructionRow kRows[] = {
    row<move_long<uint8_t>, kPairs>(0xA800, "MVCLE", Format::kRS),
    row<move_long<uint16_t>, kPairs>(0xEB8E, "MVCLU", Format::kRSY),
    row<compare_long<uint8_t>, kPairs | kNoStore>(0xA900, "CLCLE", Format::kRS),
    row<compare_long<uint16_t>, kPairs | kNoStore>(0xEB8F, "CLCLU", Format::kRSY),
    row<checksum, kEvenR2 | kNoStore>(0xB241, "CKSM", Format::kRRE),
    row<move_string>(0xB255, "MVST", Format::kRRE),
    row<compare_string, kNoStore>(0xB25D, "CLST", Format::kRRE),
    row<search_string<uint8_t>, kNoStore>(0xB25E, "SRST", Format::kRRE),
    row<search_string<uint16_t>, kNoStore>(0xB9BE, "SRSTU", Format::kRRE),
};

}  // namespace

Rows string_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
