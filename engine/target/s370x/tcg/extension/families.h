#pragma once

#include "engine/target/s370x/tcg/instruction_row.h"

// The z/Architecture instructions that the machine property s370-ext admits, on 32-bit registers.
namespace tormel::engine::s370x::extension {

Rows logical_rows();
Rows branch_rows();
Rows interlocked_rows();
Rows string_rows();
Rows translation_rows();
Rows decimal_rows();
Rows binary_float_rows();
Rows float_support_rows();
Rows cryptographic_rows();

}  // namespace tormel::engine::s370x::extension
