#include "engine/target/s390x/tcg/instruction_table.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "engine/platform/error.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

// Every row, indexed by opcode.
class InstructionTable {
 public:
  [[gnu::noinline]] InstructionTable() {
    for (const auto family : kInstructionFamilies) {
      for (const InstructionRow& row : family()) add(row);
    }
    std::ranges::sort(sorted_, {}, &InstructionRow::opcode);
  }

  const InstructionRow* find(uint16_t opcode) const { return rows_[opcode]; }
  Rows all() const { return sorted_; }

 private:
  static constexpr size_t kOpcodes = 0x10000;

  void add(const InstructionRow& row) {
    // Two families claiming one opcode is a fault of the build, found by the first test.
    if (rows_[row.opcode] != nullptr) {
      fatal(fmt::format("opcode {:04X} has two rows: {} and {}", row.opcode,
                        rows_[row.opcode]->name, row.name));
    }
    rows_[row.opcode] = &row;
    sorted_.push_back(row);
  }

  std::array<const InstructionRow*, kOpcodes> rows_{};
  std::vector<InstructionRow> sorted_;
};

const InstructionTable& table() {
  static const InstructionTable s390_insn_table;
  return s390_insn_table;
}

}  // namespace

const InstructionRow* find_row(uint16_t opcode) { return table().find(opcode); }

Rows all_rows() { return table().all(); }

}  // namespace tormel::engine::s390x
