/*
 * Gives each group of instructions a function that returns its rows, and gathers those functions
 * in one constant array, from which instruction_table() builds the table. The array holds
 * functions, not rows, so a user of this header needs none of the handlers.
 */
#pragma once

#include "engine/target/s390x/tcg/instruction_row.h"

// The instruction table is the union of these families, each defined beside its handlers.
namespace tormel::engine::s390x {

// A Rows is a span and owns nothing, so the rows behind it must have static storage.
Rows fixed_point_rows();
Rows shift_rows();
Rows logical_rows();
Rows compare_branch_rows();
Rows rotate_rows();
Rows on_condition_rows();
Rows load_store_rows();
Rows branch_rows();
Rows control_rows();
Rows storage_control_rows();
Rows system_rows();
Rows io_rows();
Rows binary_float_rows();
Rows string_rows();
Rows interlocked_rows();
Rows float_register_rows();
Rows decimal_rows();
Rows long_string_rows();
Rows decimal_conversion_rows();
Rows translation_rows();
Rows decimal_text_rows();

// A declaration alone admits nothing: without its entry here a family's opcodes are not found.
inline constexpr Rows (*kInstructionFamilies[])() = {
    fixed_point_rows,      //
    shift_rows,            //
    logical_rows,          //
    compare_branch_rows,   //
    rotate_rows,           //
    on_condition_rows,     //
    load_store_rows,       //
    branch_rows,           //
    control_rows,          //
    storage_control_rows,  //
    system_rows,           //
    io_rows,               //
    binary_float_rows,     //
    string_rows,           //
    interlocked_rows,      //
    float_register_rows,   //
    decimal_rows,          //
    long_string_rows,      //
    decimal_conversion_rows,  //
    translation_rows,         //
    decimal_text_rows,        //
};

}  // namespace tormel::engine::s390x
