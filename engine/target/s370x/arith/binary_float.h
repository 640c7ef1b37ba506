#pragma once

#include <cstdint>

#include "engine/target/s370x/arith/binary_float_context.h"

// Binary floating-point operations with the z/Architecture rules for NaNs. Those that return a
// Number leave it unrounded, precise enough for Context::round to round it correctly in any format;
// they signal only invalid operation and division by zero.
namespace tormel::engine::s370x::bfp {

// The operand itself, a signaling NaN made quiet.
Number load(Context& context, const Number& a);
Number add(Context& context, const Number& a, const Number& b);
Number subtract(Context& context, const Number& a, const Number& b);
Number multiply(Context& context, const Number& a, const Number& b);
Number divide(Context& context, const Number& a, const Number& b);
Number square_root(Context& context, const Number& a);

// a * b + addend, fused. REQUIRES: short or long operands.
Number multiply_add(Context& context, const Number& a, const Number& b, const Number& addend);

// The operand rounded to an integer in the context's mode. Signals inexact.
Number round_to_integral(Context& context, const Number& a);

// 0 zero, 1 less than zero, 2 greater than zero, 3 NaN.
unsigned condition_code(const Number& a);

// 0 equal, 1 low, 2 high, 3 unordered. Only signaling NaNs are invalid operands.
unsigned compare(Context& context, const Number& a, const Number& b);

// The bit of TEST DATA CLASS's 12-bit mask that selects the operand.
unsigned data_class(Format format, const Number& a);

Number from_integer(int64_t value);

struct Integer {
  int64_t value;
  unsigned cc;
};
// Converts into the range of a 32-bit integer. What lies outside is invalid and gives the nearer
// limit, a NaN the lower one, with condition code 3.
Integer to_integer(Context& context, const Number& a, int64_t lowest, int64_t highest);

struct IntegerDivision {
  Bits remainder;
  Bits quotient;
  unsigned cc;  // 2: the results are partial; 1: the quotient is scaled or a NaN.
};
// DIVIDE TO INTEGER. REQUIRES: short or long operands.
IntegerDivision divide_to_integer(Context& context, Format format, const Number& a, const Number& b,
                                  Rounding quotient_rounding);

}  // namespace tormel::engine::s370x::bfp
