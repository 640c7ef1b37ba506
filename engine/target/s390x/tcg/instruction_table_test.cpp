#include "engine/target/s390x/tcg/instruction_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/target/s370x/tcg/instruction_table.h"

// Both processors' tables are one template with one admission; each admits only its own rows.
namespace tormel::engine::s390x {
namespace {

constexpr AdmissionSet kSystem370 = Admission::kS370Base | Admission::kS370Extension;

TEST(InstructionTables, EachProcessorAdmitsItsOwnRowsUnderItsOwnSetsAlone) {
  unsigned z_rows = 0;
  unsigned s370_rows = 0;
  for (unsigned opcode = 0; opcode <= 0xFFFF; ++opcode) {
    SCOPED_TRACE(opcode);
    const InstructionRow* z_row = find_row(opcode);
    EXPECT_EQ(z_row, instruction_table().find(opcode, Admission::kZArchitecture));
    EXPECT_EQ(instruction_table().find(opcode, kSystem370), nullptr);
    z_rows += z_row != nullptr;

    const s370x::InstructionRow* s370_row = s370x::find_admitted_row(opcode, true);
    EXPECT_EQ(s370_row, s370x::instruction_table().find(opcode, kSystem370));
    EXPECT_EQ(s370x::instruction_table().find(opcode, Admission::kZArchitecture), nullptr);
    s370_rows += s370_row != nullptr;
    // A base row is admitted without the extensions too, an extension row only with them.
    if (s370_row != nullptr) {
      EXPECT_EQ(s370x::find_admitted_row(opcode, false) != nullptr, s370x::is_base_opcode(opcode));
      EXPECT_EQ(s370x::instruction_table().find(opcode, Admission::kS370Extension) != nullptr,
                s370x::is_extension_opcode(opcode));
    }
  }
  // The listings hold every admitted row once, in opcode order.
  EXPECT_EQ(all_rows().size(), z_rows);
  EXPECT_EQ(s370x::all_rows().size(), s370_rows);
  EXPECT_TRUE(std::ranges::is_sorted(all_rows(), std::ranges::less{}, &InstructionRow::opcode));
  EXPECT_TRUE(std::ranges::is_sorted(s370x::all_rows(), std::ranges::less{},
                                     &s370x::InstructionRow::opcode));
  EXPECT_GT(z_rows, s370_rows);
}

}  // namespace
}  // namespace tormel::engine::s390x
