#pragma once

#include <initializer_list>
#include <string_view>

#include "engine/target/s370x/testing/case_runner.h"
#include "engine/target/s390x/testing/test_machine.h"

// A state is a list of name=value with hexadecimal values, whose digits may be grouped with
// apostrophes:
//
//   r0..r15   general register            cc    condition code
//   f0..f15   floating-point register     pm    program mask
//   c0..c15   control register            fpc   floating-point-control register
//   a0..a15   access register             mask  the PSW mask word (condition code included)
//   @2800     bytes from that address     ia    instruction address
//   k3000     key byte of that address    pgm   the program interruption that ends the run
//   px        prefix                      ilen  its instruction length
//   teid      translation-exception identification
namespace tormel::engine::s390x {

using s370x::InstructionCase;

void set_state(TestMachine& machine, std::string_view state);

// Fails the current test where the machine differs from what `state` names.
void expect_state(const TestMachine& machine, std::string_view state);

// Runs each case (a program at TestMachine::kOrigin) in every way there is, with the TLB empty and
// with it filled, and fails the current test where the results differ.
void expect_cases(std::initializer_list<InstructionCase> cases, uint64_t storage_size = 0x10000);

}  // namespace tormel::engine::s390x
