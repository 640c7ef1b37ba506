// Moving, comparing, searching and summing strings that have a long length or an ending character.

#include <algorithm>
#include <limits>

#include "engine/target/s370x/tcg/extension/counted_operand.h"
#include "engine/target/s370x/tcg/extension/families.h"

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

// The character that general register 0 holds, with zeros to its left.
template <typename Character>
Character specified_character(const CpuState& env) {
  if (env.gpr[0] > std::numeric_limits<Character>::max()) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  return env.gpr[0];
}

uint32_t address_in(const CpuState& env, unsigned r, uint32_t offset) {
  return env.wrap(env.gpr[r] + offset);
}

void stop_both_at(CpuState& env, const Instruction& in, uint32_t offset, unsigned cc) {
  const uint32_t second = address_in(env, in.r2, offset);
  env.gpr[in.r1] = address_in(env, in.r1, offset);
  env.gpr[in.r2] = second;
  env.cc.set(cc);
}

void move_string(CpuState& env, const Instruction& in) {
  const auto ending = specified_character<uint8_t>(env);
  // Stopping at the end of a block leaves no access exception to follow a store.
  const uint32_t count = std::min(bytes_to_block_end(address_in(env, in.r1, 0)),
                                  bytes_to_block_end(address_in(env, in.r2, 0)));
  for (uint32_t i = 0; i < count; ++i) {
    const auto byte = load<uint8_t>(env, address_in(env, in.r2, i));
    store<uint8_t>(env, address_in(env, in.r1, i), byte);
    if (byte == ending) {
      env.gpr[in.r1] = address_in(env, in.r1, i);
      return env.cc.set(1);
    }
  }
  stop_both_at(env, in, count, kIncomplete);
}

// The string that ends first is the low one, whatever the ending character's value.
void compare_string(CpuState& env, const Instruction& in) {
  const auto ending = specified_character<uint8_t>(env);
  for (uint32_t i = 0; i < kCharactersPerExecution; ++i) {
    const auto left = load<uint8_t>(env, address_in(env, in.r1, i));
    const auto right = load<uint8_t>(env, address_in(env, in.r2, i));
    if (left != right) {
      const bool low = left == ending || (right != ending && left < right);
      return stop_both_at(env, in, i, low ? 1 : 2);
    }
    if (left == ending) return env.cc.set(0);
  }
  stop_both_at(env, in, kCharactersPerExecution, kIncomplete);
}

// Searches from the address in R2 for as long as characters start before the address in R1.
template <typename Character>
void search_string(CpuState& env, const Instruction& in) {
  const auto wanted = specified_character<Character>(env);
  const uint32_t length = env.wrap(env.gpr[in.r1] - env.gpr[in.r2]);
  for (uint32_t offset = 0; offset < length; offset += sizeof(Character)) {
    const uint32_t address = address_in(env, in.r2, offset);
    if (offset == kCharactersPerExecution * sizeof(Character)) {
      env.gpr[in.r2] = address;
      return env.cc.set(kIncomplete);
    }
    if (load<Character>(env, address) == wanted) {
      env.gpr[in.r1] = address;
      return env.cc.set(1);
    }
  }
  env.cc.set(2);
}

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
