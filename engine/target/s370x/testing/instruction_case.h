#pragma once

#include <initializer_list>
#include <string_view>

#include "engine/target/s370x/testing/case_runner.h"
#include "engine/target/s370x/testing/test_machine.h"

// A state is a list of name=value with hexadecimal values, whose digits may be grouped with
// apostrophes:
//
//   r0..r15   general register            cc    condition code
//   f0..f15   floating-point register,    pm    program mask
//             left-aligned                fpc   floating-point-control register
//   c0..c15   control register            psw   the whole PSW in its storage form
//   @800      bytes from that address     ia    instruction address
//   k1000     key byte of that address    pgm   the program interruption that ends the run
//                                         ilen  its instruction length
namespace tormel::engine::s370x {

void set_state(TestMachine& machine, std::string_view state);

// Fails the current test where the machine differs from what `state` names.
void expect_state(const TestMachine& machine, std::string_view state);

// Runs each case (a program at 200) in every way there is, with the TLB empty and with it filled,
// and fails the current test where the results differ.
void expect_cases(std::initializer_list<InstructionCase> cases, uint32_t storage_size = 0x10000);

}  // namespace tormel::engine::s370x
