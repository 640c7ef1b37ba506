/*
 * Runs decimal instructions on a test machine and compares fields, condition codes and program
 * interruptions with expected ones. The fixed cases spell out storage before and after. The random
 * tests draw operands as Packed values, let computed or shifted work out an Expected result in
 * 128-bit integers, and hand both to check, which runs one instruction. The oracle shares no
 * arithmetic with the handlers, so an error in their decimal code is not repeated in the
 * expectation.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {
namespace {

// 999 + 1 needs four digits where two bytes hold three, so 000 is stored with code 3, and the
// interruption follows only if the mask allows it. An overflowed -1000 keeps its minus as 000D,
// whereas a true zero result becomes plus. ZAP accepts FFFF in its first operand because it only
// overwrites that field.
TEST(Decimal, AddsAndCompares) {
  expect_cases({
      {"ap 0x800(2),0x900(1)", "@800=999C @900=1C", "@800=000C cc=3"},
      {"ap 0x800(2),0x900(1)", "@800=999D @900=1B pm=4", "@800=000D cc=3 pgm=A"},
      {"ap 0x800(2),0x800(2)", "@800=123F", "@800=246C cc=2"},
      {"sp 0x800(2),0x900(2)", "@800=123D @900=123D cc=3", "@800=000C cc=0"},
      {"zap 0x800(2),0x900(1)", "@800=FFFF @900=0D cc=3", "@800=000C cc=0"},
      {"zap 0x800(4),0x800(2)", "@800=123D", "@800=0000123D cc=1"},
      {"cp 0x800(1),0x900(2)", "@800=0C @900=000D cc=3", "cc=0"},
      {"cp 0x800(1),0x900(1)", "@800=5D @900=3D", "cc=1"},
      {"ap 0xFFF(2),0x900(1)", "@FFF=099C @900=1C", "@FFF=100C cc=2"},
  });
}

// MP wants as many leading zero bytes in the first operand as the second has bytes: 00012C has one
// where two are needed. DP splits the first field into quotient and remainder, so 2000 / 2 fails
// because 1000 does not fit in the three digits left. A shift of 63 means one digit to the right.
TEST(Decimal, MultipliesDividesAndShifts) {
  expect_cases({
      {"mp 0x800(3),0x900(2)", "@800=00012C @900=002C", "pgm=7"},
      {"mp 0x800(4),0x900(2)", "@800=0000123C @900=010D cc=3", "@800=0001230D"},
      {"mp 0x800(2),0x900(2)", "", "pgm=6"},
      {"dp 0x800(16),0x900(9)", "", "pgm=6"},
      {"dp 0x800(3),0x900(1)", "@800=00123C @900=0C", "pgm=B"},
      {"dp 0x800(3),0x900(1)", "@800=02000C @900=2C", "pgm=B"},
      {"dp 0x800(3),0x900(1)", "@800=01999D @900=2C", "@800=999D1D"},
      {"srp 0x800(2),63,5", "@800=125C", "@800=013C cc=2"},
      {"srp 0x800(2),63,0", "@800=125C", "@800=012C cc=2"},
      {"srp 0x800(2),2,0", "@800=120D pm=4", "@800=000D cc=3 pgm=A"},
      {"srp 0x800(2),1,10", "@800=012C", "pgm=7"},
  });
}

// An inaccessible operand is reported before bad digits, but bad digits are reported before a
// store that the key forbids. CP stores nothing and so completes under key 1.
TEST(Decimal, ChecksAccessBeforeData) {
  expect_cases({
      {"ap 0(2,1),0x900(1)", "r1=FFFF @900=AA", "pgm=5"},
      {"zap 0x800(2),0(2,1)", "r1=FFFF", "pgm=5"},
      // With key 1 the operands can be fetched but not stored.
      {"spka 0x10; ap 0x800(1),0x900(1)", "@800=1C @900=1C", "pgm=4"},
      {"spka 0x10; ap 0x800(1),0x900(1)", "@800=1C @900=11", "pgm=7"},
      {"spka 0x10; cp 0x800(1),0x900(1)", "@800=2C @900=1C", "cc=2"},
  });
}

// EDMK puts the address of the first significant digit into R1 and leaves the high byte AB alone.
// When the significance starter rather than a digit turns significance on, as with 0000000C, R1
// stays unchanged.
TEST(Decimal, Edits) {
  expect_cases({
      {"ed 0x800(9),0x900", "@800=4020202021204B2020 @900=0123456C r1=7",
       "@800=4040F1F2F3F44BF5F6 cc=2"},
      {"edmk 0x800(9),0x900", "@800=4020202021204B2020 @900=0123456D r1=AB000000",
       "@800=4040F1F2F3F44BF5F6 cc=1 r1=AB000802"},
      {"edmk 0x800(9),0x900", "@800=4020202021204B2020 @900=0000000C r1=7 cc=3",
       "@800=4040404040F04BF0F0 cc=0"},
      {"ed 0x800(3),0x900", "@800=402020 @900=123C", "@800=40F1F2 cc=1"},
      // A credit sign survives only behind a minus; a plus sign beats the significance starter.
      {"ed 0x800(4),0x900", "@800=5C20C3D9 @900=1B", "@800=5CF1C3D9 cc=1"},
      {"ed 0x800(4),0x900", "@800=5C21C3D9 @900=1F", "@800=5CF15C5C cc=2"},
      // The last field decides the code, and the last marked one the mark.
      {"edmk 0x800(8),0x900", "@800=4020222020202220 @900=1D'002D'0D",
       "@800=40F1404040F24040 r1=805"},
      {"ed 0x800(2),0x900", "@800=2020 @900=01", "@800=20F1 cc=1"},
      {"ed 0x800(4),0x900", "@800=40202020 @900=12A3", "@800=40F1F220 pgm=7"},
  });
}

// A page fault in the source makes the instruction run again.
TEST(Decimal, EditKeepsThePatternWhenTheSourceIsInaccessible) {
  expect_cases({{"edmk 0x800(4),0(2)", "r2=FFFF @800=40202020 @FFFF=12", "pgm=5"}});
}

using Int128 = __int128;

// Exponents here reach 31, and ten times that power still fits in 128 bits.
Int128 power_of_ten(unsigned exponent) {
  return exponent == 0 ? 1 : 10 * power_of_ten(exponent - 1);
}

// The oracle's packed number: a binary magnitude, and a field that is text.
struct Packed {
  unsigned length;
  Int128 magnitude;
  bool minus;

  Int128 value() const { return minus ? -magnitude : magnitude; }
  // The first magnitude that no longer fits: 1000 for two bytes, which hold three digits and a
  // sign.
  Int128 limit() const { return power_of_ten(2 * length - 1); }
  std::string text() const {
    // The remainder drops digits that overflow on the left, so 1000 in two bytes reads 000C.
    return fmt::format("{:0{}}{}", magnitude % limit(), 2 * length - 1, minus ? 'D' : 'C');
  }
};

struct Expected {
  std::string field;  // empty if unchanged
  int cc = -1;        // negative if unchanged
  ProgramCode code = ProgramCode::kNone;
};

// Codes 0, 1 and 2 stand for zero, minus and plus.
int sign_code(Int128 value) { return value == 0 ? 0 : value < 0 ? 1 : 2; }

// `minus` matters when the truncated value is zero, since an integer cannot hold -0. The overflow
// interruption is expected because the fixture turns its mask on.
Expected stored(unsigned length, Int128 value, bool overflow = false, bool minus = false) {
  const Packed result{length, value < 0 ? -value : value, value < 0 || minus};
  if (!overflow && result.magnitude < result.limit()) return {result.text(), sign_code(value)};
  return {result.text(), 3, ProgramCode::kDecimalOverflow};
}

Expected multiplied(const Packed& a, const Packed& b) {
  // For lengths 3 and 2 the bound is 100000 / 10000 = 10, so 12 is refused although its product
  // might fit.
  if (a.magnitude >= a.limit() / (10 * b.limit())) return {.code = ProgramCode::kData};
  // The sign comes from the operand signs even if the product is zero. The condition code stays as
  // it was.
  return {Packed{a.length, a.magnitude * b.magnitude, a.minus != b.minus}.text()};
}

Expected divided(const Packed& a, const Packed& b) {
  if (b.magnitude == 0) return {.code = ProgramCode::kDecimalDivide};
  // -1999 / 2 in three bytes gives 999D followed by the remainder 1D, which takes the dividend's
  // sign.
  const Packed quotient{a.length - b.length, a.magnitude / b.magnitude, a.minus != b.minus};
  if (quotient.magnitude >= quotient.limit()) return {.code = ProgramCode::kDecimalDivide};
  return {quotient.text() + Packed{b.length, a.magnitude % b.magnitude, a.minus}.text()};
}

Expected shifted(const Packed& a, int amount, unsigned rounding) {
  if (amount < 0) {
    // Shifts one digit less than asked, adds the rounding digit to the last digit to be dropped,
    // and then drops it: 125 by -1 with 5 is (125 + 5) / 10 = 13.
    const Int128 result = (a.magnitude / power_of_ten(-amount - 1) + rounding) / 10;
    return stored(a.length, a.minus ? -result : result);
  }
  Int128 value = a.value();
  bool overflow = false;
  // One digit at a time keeps the product within 128 bits and catches each nonzero digit pushed
  // out.
  for (int i = 0; i < amount; ++i) {
    overflow |= value * 10 / a.limit() != 0;
    value = value * 10 % a.limit();
  }
  return stored(a.length, value, overflow, overflow && a.minus);
}

// The order matters: the tests draw opcodes as an offset from kZap and treat those from kMp on as
// having stricter lengths.
enum Opcode : uint8_t { kSrp = 0xF0, kZap = 0xF8, kCp, kAp, kSp, kMp, kDp };

Expected computed(Opcode opcode, const Packed& a, const Packed& b) {
  if (opcode == kZap) return stored(a.length, b.value());
  if (opcode == kCp) return {.cc = sign_code(a.value() - b.value())};
  if (opcode == kAp) return stored(a.length, a.value() + b.value());
  if (opcode == kSp) return stored(a.length, a.value() - b.value());
  return opcode == kMp ? multiplied(a, b) : divided(a, b);
}

class RandomDecimal : public testing::TestWithParam<MachineOptions> {
 protected:
  static constexpr uint32_t kFirst = 0x800;
  static constexpr uint32_t kSecond = 0x900;
  static constexpr unsigned kInitialCode = 1;

  RandomDecimal() {
    s370_set_program_mask(machine_.env, 4);
    machine_.warm(kFirst);
  }

  unsigned below(unsigned limit) { return random_() % limit; }

  // Runs of nines and zeros make carries travel far.
  Packed number(unsigned length) {
    Packed result{length, 0, below(2) == 0};
    const unsigned style = below(4);
    for (unsigned digits = below(2 * length); digits > 0; --digits) {
      // Style 0 favors zeros, style 1 favors nines, and the other two draw evenly.
      const unsigned digit = style < 2 && below(8) != 0 ? 9 * style : below(10);
      result.magnitude = 10 * result.magnitude + digit;
    }
    return result;
  }

  // Operands use the alternative sign codes too, while stored results must carry C or D.
  std::string with_any_sign(const Packed& number) {
    std::string text = number.text();
    text.back() = number.minus ? "BD"[below(2)] : "ACEF"[below(4)];
    return text;
  }

  // Puts a decimal digit in the sign's place or a letter in a digit's place; either is invalid
  // there.
  void spoil(std::string& text) {
    const size_t at = below(text.size());
    text[at] = at + 1 == text.size() ? '0' + below(10) : 'A' + below(6);
  }

  void check(Opcode opcode, uint8_t lengths, uint32_t address2, const std::string& first,
             const Expected& expected) {
    const std::string code =
        fmt::format("{:X}{:02X}{:04X}{:04X}", +opcode, lengths, kFirst, address2);
    SCOPED_TRACE(code + " " + first + " " + machine_.hex(kSecond, 16));
    // The EE bytes on both sides reveal a store outside the field.
    machine_.write_hex(kFirst - 1, "EE" + first + "EE");
    machine_.load(from_hex(code));
    machine_.env.cc.set(kInitialCode);
    ASSERT_EQ(machine_.run(), expected.code);
    ASSERT_EQ(machine_.hex(kFirst - 1, first.size() / 2 + 2),
              "EE" + (expected.field.empty() ? first : expected.field) + "EE");
    ASSERT_EQ(machine_.env.cc.get(), expected.cc < 0 ? kInitialCode : expected.cc);
  }

  TestMachine machine_{GetParam()};
  std::mt19937 random_{370};
};

TEST_P(RandomDecimal, ArithmeticAgreesWithBinaryIntegers) {
  // A failed assertion only leaves check, so the loop has to look for failures itself.
  for (int i = 0; i < 30000 && !HasFailure(); ++i) {
    const auto opcode = static_cast<Opcode>(kZap + below(6));
    const unsigned longest = below(2) ? 8 : 16;
    // MP and DP get a second operand of at most 8 bytes that is shorter than the first, which
    // keeps specification exceptions out.
    const Packed a = number(opcode >= kMp ? 2 + below(longest - 1) : 1 + below(longest));
    const Packed b = number(1 + below(opcode >= kMp ? std::min(8u, a.length - 1) : longest));
    std::string first = with_any_sign(a);
    std::string second = with_any_sign(b);
    const unsigned spoiled = below(16);
    if (spoiled < 2) spoil(spoiled == 0 ? second : first);
    // ZAP ignores the old contents of its first operand, so spoiling them changes nothing.
    const bool invalid = spoiled == 0 || (spoiled == 1 && opcode != kZap);
    machine_.write_hex(kSecond, second);
    check(opcode, (a.length - 1) << 4 | (b.length - 1), kSecond, first,
          invalid ? Expected{.code = ProgramCode::kData} : computed(opcode, a, b));
  }
}

TEST_P(RandomDecimal, ShiftsAgreeWithBinaryIntegers) {
  for (int i = 0; i < 10000 && !HasFailure(); ++i) {
    const Packed a = number(1 + below(16));
    const int amount = below(2) ? below(64) - 32 : below(8) - 4;
    const unsigned rounding = below(10);
    // Only the low six bits give the amount; the random bits above them must be ignored.
    check(kSrp, (a.length - 1) << 4 | rounding, below(64) << 6 | (amount & 63), with_any_sign(a),
          shifted(a, amount, rounding));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, RandomDecimal, testing::ValuesIn(kEveryWay));

}  // namespace
}  // namespace tormel::engine::s370x
