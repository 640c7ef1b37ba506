#pragma once

#include <initializer_list>
#include <string_view>

namespace tormel::engine::s370x {

// A short program, with the state it starts from and every change that it must make. A state is a
// list of name=value with hexadecimal values, whose digits may be grouped with apostrophes:
//
//   r0..r15   general register            cc    condition code
//   f0..f15   floating-point register,    pm    program mask
//             left-aligned                fpc   floating-point-control register
//   @800      bytes from that address     pgm   the program interruption that ends the run
//
// Everything else starts as zero. The program lies at 200, and storage ends at 10000.
struct InstructionCase {
  std::string_view source;
  std::string_view before;
  std::string_view changes;
};

// Runs each case in every way there is, and fails the current test where the results differ.
void expect_cases(std::initializer_list<InstructionCase> cases);

}  // namespace tormel::engine::s370x
