#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/platform/error.h"
#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The instruction table, written once over the architecture (executor_row.h): every row of the
// processor's families, indexed by opcode, with the set that admits it decided once.
namespace tormel::engine::s370x::executor {

template <class Arch>
class InstructionTable {
 public:
  using Row = typename Arch::Row;

  // `families` lists functions that return the rows of one family each.
  template <class Families>
  [[gnu::noinline]] explicit InstructionTable(const Families& families) {
    for (const auto family : families) {
      for (const Row& row : family()) add(row);
    }
    std::ranges::sort(admitted_, {}, &Row::opcode);
  }

  // The row of an opcode, or null if it has none or `admitted` does not admit it.
  const Row* find(uint16_t opcode, AdmissionSet admitted) const {
    return admitted.admits(admissions_[opcode]) ? rows_[opcode] : nullptr;
  }

  // Every row that some set admits, in opcode order.
  std::span<const Row> all() const { return admitted_; }

 private:
  static constexpr size_t kOpcodes = 0x10000;

  void add(const Row& row) {
    // Two families claiming one opcode is a fault of the build, found by the first test.
    if (rows_[row.opcode] != nullptr) {
      fatal(fmt::format("opcode {:04X} has two rows: {} and {}", row.opcode,
                        rows_[row.opcode]->name, row.name));
    }
    const Admission admission = admission_of(Arch::kProcessor, row.opcode);
    if (admission == Admission::kNone) return;
    rows_[row.opcode] = &row;
    admissions_[row.opcode] = admission;
    admitted_.push_back(row);
  }

  std::array<const Row*, kOpcodes> rows_{};
  std::array<Admission, kOpcodes> admissions_{};
  std::vector<Row> admitted_;
};

}  // namespace tormel::engine::s370x::executor
