// The 64-bit arithmetic, and the 32-bit forms beside it, on every pair of a set of edge values,
// held against host 128-bit arithmetic and popcount.

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/target/s390x/testing/test_machine.h"

namespace tormel::engine::s390x {
namespace {

using Unsigned128 = unsigned __int128;
using Signed128 = __int128;

// Both sides of the signed and unsigned limits at 32 and 64 bits, plus two mixed patterns.
// 0x100000000 is nonzero as a doubleword but has a zero low word, so as a divisor it divides in
// the 64-bit forms and interrupts in the 32-bit ones.
constexpr uint64_t kValues[] = {
    0,
    1,
    2,
    0x7FFFFFFF,
    0x80000000,
    0xFFFFFFFF,
    0x100000000,
    0x7FFFFFFFFFFFFFFF,
    0x8000000000000000,
    0x8000000000000001,
    0xFFFFFFFFFFFFFFFE,
    0xFFFFFFFFFFFFFFFF,
    0x123456789ABCDEF0,
    0xFEDCBA9876543210,
};

// What an instruction leaves in R2, R3 and the condition code, or the program interruption.
struct Outcome {
  uint64_t r2 = 0;
  uint64_t r3 = 0;
  unsigned cc = 0;
  // The initializers rely on this member order: results are given by position as R2, R3, code,
  // while an interruption names pgm alone and leaves the rest zero.
  ProgramCode pgm = ProgramCode::kNone;

  bool operator==(const Outcome&) const = default;
};

// The test compares these strings, so after a program interruption only its code counts and the
// registers are not looked at.
std::string describe(const Outcome& outcome) {
  if (outcome.pgm != ProgramCode::kNone) {
    return fmt::format("pgm={:X}", static_cast<unsigned>(outcome.pgm));
  }
  return fmt::format("r2={:X} r3={:X} cc={}", outcome.r2, outcome.r3, outcome.cc);
}

// The operands: R2 = a, R3 = c, R4 = b, and the condition code before.
struct Operands {
  // Filled by position in the order a, b, c, which is R2, R4, R3 and not the register order.
  uint64_t a, b, c;
  unsigned cc;
};

// Condition code of a signed result. The exact value must come in wider than `bits`, or the
// overflow is already lost: at 32 bits, 0x7FFFFFFF + 1 arrives as 0x80000000, reaches the limit
// and gives 3.
unsigned signed_code(Signed128 exact, int bits) {
  const Signed128 limit = Signed128{1} << (bits - 1);
  if (exact >= limit || exact < -limit) return 3;
  return exact == 0 ? 0 : exact < 0 ? 1 : 2;
}

// Bit 0 of the code says that the truncated result is nonzero, bit 1 that there was a carry out.
// At 32 bits, 0xFFFFFFFF + 1 leaves zero with a carry, hence 2.
unsigned logical_code(Unsigned128 sum, int bits) {
  const Unsigned128 mask = (Unsigned128{1} << bits) - 1;
  return ((sum & mask) != 0) + 2 * ((sum >> bits) != 0);
}

// The argument types choose the kind of comparison: 0xFFFFFFFF against 1 gives 1 through s32 and 2
// through u32.
unsigned comparison_code(auto first, auto second) {
  return first == second ? 0 : first < second ? 1 : 2;
}

// Joins bits 0-31 of the old register with the low 32 bits of a result; whatever `low` holds above
// them is dropped, so callers may pass a full sum or product.
uint64_t low_word(uint64_t high_from, uint64_t low) {
  return (high_from & 0xFFFFFFFF00000000) | static_cast<uint32_t>(low);
}

int64_t s64(uint64_t v) { return static_cast<int64_t>(v); }
int32_t s32(uint64_t v) { return static_cast<int32_t>(v); }
uint32_t u32(uint64_t v) { return static_cast<uint32_t>(v); }

constexpr auto kDivide = ProgramCode::kFixedPointDivide;

struct Oracle {
  const char* source;
  std::function<Outcome(const Operands&)> expect;
};

const std::vector<Oracle>& oracles() {
  static const std::vector<Oracle> kOracles = {
      {"agr 2,4",
       [](const Operands& o) {
         const Signed128 sum = Signed128{s64(o.a)} + s64(o.b);
         return Outcome{static_cast<uint64_t>(sum), o.c, signed_code(sum, 64)};
       }},
      {"sgr 2,4",
       [](const Operands& o) {
         const Signed128 difference = Signed128{s64(o.a)} - s64(o.b);
         return Outcome{static_cast<uint64_t>(difference), o.c, signed_code(difference, 64)};
       }},
      {"algr 2,4",
       [](const Operands& o) {
         const Unsigned128 sum = Unsigned128{o.a} + o.b;
         return Outcome{static_cast<uint64_t>(sum), o.c, logical_code(sum, 64)};
       }},
      {"alcgr 2,4",
       [](const Operands& o) {
         // Codes 2 and 3 are the ones with a carry, as logical_code forms them, so they add one
         // here.
         const Unsigned128 sum = Unsigned128{o.a} + o.b + (o.cc >= 2);
         return Outcome{static_cast<uint64_t>(sum), o.c, logical_code(sum, 64)};
       }},
      {"slgr 2,4",
       [](const Operands& o) {
         // Subtracts by adding the complement plus one, so that a carry out means no borrow. Equal
         // operands sum to 2^64: result zero, code 2. With 0 - 1 there is no carry, and the code
         // is 1.
         const Unsigned128 sum = Unsigned128{o.a} + static_cast<uint64_t>(~o.b) + 1;
         return Outcome{o.a - o.b, o.c, logical_code(sum, 64)};
       }},
      {"slbgr 2,4",
       [](const Operands& o) {
         // Without a carry in the code, one more is subtracted: 5 - 2 with code 0 leaves 2, and
         // the carry out makes the code 3.
         const Unsigned128 sum = Unsigned128{o.a} + static_cast<uint64_t>(~o.b) + (o.cc >= 2);
         return Outcome{static_cast<uint64_t>(sum), o.c, logical_code(sum, 64)};
       }},
      {"msgr 2,4",
       [](const Operands& o) {
         return Outcome{o.a * o.b, o.c, o.cc};
       }},
      {"mlgr 2,4",
       [](const Operands& o) {
         // The multiplicand is R3, the odd register of the pair; the old R2 is only overwritten,
         // with the high half.
         const Unsigned128 product = Unsigned128{o.c} * o.b;
         return Outcome{static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product), o.cc};
       }},
      {"dsgr 2,4",
       [](const Operands& o) {
         // Tested before dividing, since both cases are undefined on the host. The second does
         // occur: a = 0x7FFFFFFFFFFFFFFF with b all ones makes c = 0x8000000000000000, divided by
         // -1.
         if (o.b == 0 || (s64(o.c) == INT64_MIN && s64(o.b) == -1)) {
           return Outcome{.pgm = kDivide};
         }
         return Outcome{static_cast<uint64_t>(s64(o.c) % s64(o.b)),
                        static_cast<uint64_t>(s64(o.c) / s64(o.b)), o.cc};
       }},
      {"dlgr 2,4",
       [](const Operands& o) {
         const Unsigned128 dividend = Unsigned128{o.a} << 64 | o.c;
         // The quotient fits 64 bits only if the high half of the dividend is below the divisor: a
         // = 1 and b = 1 would need a quotient of at least 2^64.
         if (Unsigned128{o.b} << 64 <= dividend || o.b == 0) return Outcome{.pgm = kDivide};
         return Outcome{static_cast<uint64_t>(dividend % o.b),
                        static_cast<uint64_t>(dividend / o.b), o.cc};
       }},
      {"cgr 2,4",
       [](const Operands& o) {
         return Outcome{o.a, o.c, comparison_code(s64(o.a), s64(o.b))};
       }},
      {"clgr 2,4",
       [](const Operands& o) {
         return Outcome{o.a, o.c, comparison_code(o.a, o.b)};
       }},
      {"flogr 2,4",
       [](const Operands& o) {
         // Zero has no leftmost one to clear, and the shift below would get a count out of range.
         if (o.b == 0) return Outcome{64, 0, 0};
         const unsigned zeros = std::countl_zero(o.b);
         // R3 gets the operand without its leftmost one: 0x7FFFFFFF has 33 leading zeros, so bit
         // value 0x40000000 goes and 0x3FFFFFFF stays.
         return Outcome{zeros, o.b & ~(uint64_t{1} << (63 - zeros)), 2};
       }},
      {"popcnt 2,4",
       [](const Operands& o) {
         uint64_t counts = 0;
         for (int byte = 0; byte < 8; ++byte) {
           // A count is at most 8 and stays within its own byte, so OR is enough: 0xFFFFFFFF gives
           // 0x08080808.
           counts |= uint64_t(std::popcount(static_cast<uint8_t>(o.b >> (8 * byte)))) << (8 * byte);
         }
         return Outcome{counts, o.c, counts != 0};
       }},

      // The 32-bit forms keep bits 0-31 of R2 and R3.
      {"ar 2,4",
       [](const Operands& o) {
         const int64_t sum = int64_t{s32(o.a)} + s32(o.b);
         return Outcome{low_word(o.a, sum), o.c, signed_code(sum, 32)};
       }},
      {"sr 2,4",
       [](const Operands& o) {
         const int64_t difference = int64_t{s32(o.a)} - s32(o.b);
         return Outcome{low_word(o.a, difference), o.c, signed_code(difference, 32)};
       }},
      {"alr 2,4",
       [](const Operands& o) {
         const uint64_t sum = uint64_t{u32(o.a)} + u32(o.b);
         return Outcome{low_word(o.a, sum), o.c, logical_code(sum, 32)};
       }},
      {"slr 2,4",
       [](const Operands& o) {
         // The complement is cut to 32 bits before it is widened; otherwise its upper ones would
         // pass for a carry in logical_code.
         const uint64_t sum = uint64_t{u32(o.a)} + u32(~o.b) + 1;
         return Outcome{low_word(o.a, sum), o.c, logical_code(sum, 32)};
       }},
      {"msr 2,4",
       [](const Operands& o) {
         return Outcome{low_word(o.a, o.a * o.b), o.c, o.cc};
       }},
      {"mlr 2,4",
       [](const Operands& o) {
         const uint64_t product = uint64_t{u32(o.c)} * u32(o.b);
         return Outcome{low_word(o.a, product >> 32), low_word(o.c, product), o.cc};
       }},
      {"mr 2,4",
       [](const Operands& o) {
         const int64_t product = int64_t{s32(o.c)} * s32(o.b);
         return Outcome{low_word(o.a, static_cast<uint64_t>(product) >> 32), low_word(o.c, product),
                        o.cc};
       }},
      {"dlr 2,4",
       [](const Operands& o) {
         const uint64_t dividend = uint64_t{u32(o.a)} << 32 | u32(o.c);
         // The zero test must come first, as it guards the division beside it. 0x100000000 / 1
         // exceeds UINT32_MAX and interrupts.
         if (u32(o.b) == 0 || dividend / u32(o.b) > UINT32_MAX) return Outcome{.pgm = kDivide};
         return Outcome{low_word(o.a, dividend % u32(o.b)), low_word(o.c, dividend / u32(o.b)),
                        o.cc};
       }},
      {"dr 2,4",
       [](const Operands& o) {
         const auto dividend = static_cast<int64_t>(uint64_t{u32(o.a)} << 32 | u32(o.c));
         // Divided at 128 bits because INT64_MIN / -1 overflows 64. That quotient, 2^63, then
         // fails the 32-bit check, so the remainder below is never taken for this pair.
         const Signed128 quotient = s32(o.b) == 0 ? 0 : Signed128{dividend} / s32(o.b);
         if (s32(o.b) == 0 || quotient != static_cast<int32_t>(quotient)) {
           return Outcome{.pgm = kDivide};
         }
         return Outcome{low_word(o.a, static_cast<uint64_t>(dividend % s32(o.b))),
                        low_word(o.c, static_cast<uint64_t>(quotient)), o.cc};
       }},
      {"cr 2,4",
       [](const Operands& o) {
         return Outcome{o.a, o.c, comparison_code(s32(o.a), s32(o.b))};
       }},
      {"clr 2,4",
       [](const Operands& o) {
         return Outcome{o.a, o.c, comparison_code(u32(o.a), u32(o.b))};
       }},
  };
  return kOracles;
}

// Sets R2, R3, R4 and the code anew for each run, because one machine serves many operand pairs
// and the previous run has changed them.
Outcome run(TestMachine& machine, const std::vector<uint8_t>& code, const Operands& operands) {
  machine.load(code);
  machine.env.gpr[2] = operands.a;
  machine.env.gpr[3] = operands.c;
  machine.env.gpr[4] = operands.b;
  machine.env.cc.set(operands.cc);
  const ProgramCode pgm = machine.run();
  if (pgm != ProgramCode::kNone) return Outcome{.pgm = pgm};
  return Outcome{machine.env.gpr[2], machine.env.gpr[3], machine.env.cc.get()};
}

TEST(FixedPointOracle, EveryPairOfEdgeValues) {
  for (const Oracle& oracle : oracles()) {
    const std::vector<uint8_t> code = assemble(oracle.source, TestMachine::kOrigin);
    for (MachineOptions way : kEveryWay) {
      // `way` is a copy, so the smaller storage does not reach kEveryWay.
      way.storage_size = 0x10000;
      TestMachine machine(way);
      // The incoming code is the low two bits of a ^ b: 1 and 2 start with 3, equal operands with
      // 0. Instructions that leave the code alone must hand it back.
      for (const uint64_t a : kValues) {
        for (const uint64_t b : kValues) {
          // R3 differs from both, and the carry or borrow comes in both ways.
          const Operands operands{a, b, a ^ std::rotl(b, 7), static_cast<unsigned>((a ^ b) & 3)};
          const std::string wanted = describe(oracle.expect(operands));
          const std::string found = describe(run(machine, code, operands));
          // A mismatch is recorded without stopping, so one run reports every failing pair.
          if (found != wanted) {
            ADD_FAILURE() << fmt::format("{} with r2={:X} r3={:X} r4={:X} cc={} {}: {}, not {}",
                                         oracle.source, operands.a, operands.c, operands.b,
                                         operands.cc, fmt::streamed(way), found, wanted);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
