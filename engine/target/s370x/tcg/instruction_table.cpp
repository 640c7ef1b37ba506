#include "engine/target/s370x/tcg/instruction_table.h"

#include <array>
#include <cassert>

#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

// Every admitted row, indexed by opcode, with admission decided once.
class InstructionTable {
 public:
  [[gnu::noinline]] InstructionTable() {
    for (const auto family : kInstructionFamilies) {
      for (const InstructionRow& row : family()) add(row);
    }
  }

  const InstructionRow* find(uint16_t opcode, bool s370_ext) const {
    return s370_ext || base_[opcode] ? rows_[opcode] : nullptr;
  }

 private:
  static constexpr size_t kOpcodes = 0x10000;

  void add(const InstructionRow& row) {
    assert(rows_[row.opcode] == nullptr);
    base_[row.opcode] = is_base_opcode(row.opcode);
    if (base_[row.opcode] || is_extension_opcode(row.opcode)) rows_[row.opcode] = &row;
  }

  std::array<const InstructionRow*, kOpcodes> rows_{};
  std::array<bool, kOpcodes> base_{};
};

}  // namespace

const InstructionRow* find_admitted_row(uint16_t opcode, bool s370_ext) {
  static const InstructionTable s370_insn_table;
  return s370_insn_table.find(opcode, s370_ext);
}

}  // namespace tormel::engine::s370x
