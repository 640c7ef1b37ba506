#pragma once

#include <cstdint>
#include <vector>

#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {

inline std::vector<const InstructionRow*> every_row() {
  std::vector<const InstructionRow*> rows;
  for (const auto family : kInstructionFamilies) {
    for (const InstructionRow& row : family()) rows.push_back(&row);
  }
  return rows;
}

// The bytes of an instruction of the row, from the first text that `make_text` returns in which the
// secondary opcode is right once the first byte has been filled in.
template <typename MakeText>
std::vector<uint8_t> random_instruction(const InstructionRow& row, MakeText make_text) {
  std::vector<uint8_t> bytes(instruction_length(row.opcode >> 8));
  do {
    const uint64_t text = make_text();
    bytes[0] = row.opcode >> 8;
    for (size_t i = 1; i < bytes.size(); ++i) bytes[i] = text >> (56 - 8 * i);
  } while (opcode_of(instruction_text(bytes.data())) != row.opcode);
  return bytes;
}

}  // namespace tormel::engine::s370x
