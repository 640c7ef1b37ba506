/*
 * Lists the functions that supply the instruction table's rows, the base families first and then
 * those in the extension namespace. The table is built from kInstructionFamilies, so a family that
 * is declared but not listed there contributes no instructions.
 */
#pragma once

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/instruction_row.h"

// The instruction table is the union of these families, each defined beside its handlers.
namespace tormel::engine::s370x {

// Rows is a span, so a family hands out a view and its array must outlive the table.
Rows fixed_point_rows();
Rows shift_rows();
Rows logical_rows();
Rows load_store_rows();
Rows branch_rows();
Rows character_rows();
Rows conversion_rows();
Rows control_rows();
Rows storage_control_rows();
Rows io_rows();
Rows decimal_rows();
Rows hexadecimal_float_rows();

// Holds the functions, not their spans, which lets the array be constexpr although the functions
// are not.
inline constexpr Rows (*kInstructionFamilies[])() = {
    fixed_point_rows,               //
    shift_rows,                     //
    logical_rows,                   //
    load_store_rows,                //
    branch_rows,                    //
    character_rows,                 //
    conversion_rows,                //
    control_rows,                   //
    storage_control_rows,           //
    io_rows,                        //
    decimal_rows,                   //
    hexadecimal_float_rows,         //
    extension::binary_float_rows,   //
    extension::branch_rows,         //
    extension::cryptographic_rows,  //
    extension::decimal_rows,        //
    extension::float_support_rows,  //
    extension::interlocked_rows,    //
    extension::logical_rows,        //
    extension::string_rows,         //
    extension::translation_rows,    //
};

}  // namespace tormel::engine::s370x
