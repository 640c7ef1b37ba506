/*
 * Checks hexadecimal floating point first on fixed cases and then against an oracle with unlimited
 * integers. Each random round draws two register pairs, loads them into registers or storage and
 * runs one instruction. Oracle takes the same pairs and program mask and derives the expected
 * pair, condition code and interruption in its constructor. Values are kept as an integer times a
 * power of 16, so digits are lost only where the oracle truncates them on purpose.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <random>
#include <string_view>

#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/test_machine.h"

namespace tormel::engine::s370x {
namespace {

// Extended operands accept only registers 0 and 4, and an invalid register wins over the bad
// address in the AD case. The last two show where the narrower operand may be any of the four
// registers. In an extended result the low half's characteristic is 14 less: 41 goes with 33.
TEST(HexFloat, ChecksRegistersBeforeAnythingElse) {
  expect_cases({
      {"adr 1,0", "f0=411", "pgm=6"},
      {"adr 0,8", "f0=411 f8=411", "pgm=6"},
      {"ad 8,0(1)", "r1=10000", "pgm=6"},
      {".insn rr,0x3600,2,0", "", "pgm=6"},  // AXR
      {".insn rr,0x2600,0,6", "", "pgm=6"},  // MXR
      {".insn rr,0x2700,2,0", "", "pgm=6"},  // MXDR
      {".insn rr,0x2500,0,2", "", "pgm=6"},  // LRDR
      {"mxdr 0,6", "f0=412 f6=413", "f0=416 f2=33"},
      {"lrdr 6,0", "f0=411 f2=008", "f6=4110000000000001"},
  });
}

// Short results leave the right half of the register alone. An overflowing characteristic wraps,
// so 128 is stored as 00, and an underflow of -1 is stored as 7F if its mask is on; otherwise the
// result is a true zero without a sign. With the significance mask on, a zero sum keeps the larger
// characteristic.
TEST(HexFloat, KnownResults) {
  expect_cases({
      {"aer 0,2", "f0=41100000'12345678 f2=41100000'FFFFFFFF", "f0=41200000'12345678 cc=2"},
      {"mer 0,2", "f0=41200000'12345678 f2=C1300000'FFFFFFFF", "f0=C16"},
      {"ad 0,0x800", "f0=411 @800=5100100000000000", "f0=4F1 cc=2"},
      {"se 0,0x800", "f0=41100000 @800=40FFFFFF", "f0=3B1 cc=2"},  // the guard digit
      {"sdr 0,2", "f0=C2123 f2=C2123 cc=3", "f0=0 cc=0"},
      {"sdr 0,2", "f0=C11 f2=C201 cc=3 pm=1", "f0=42 cc=0 pgm=E"},
      {"aw 0,0x800", "f0=411 @800=41F0000000000000", "f0=421 cc=2"},
      {"aur 0,2", "f0=46000000 f2=C0800000 pm=1", "pgm=E"},  // nothing but a guard digit
      {"mdr 0,2", "f0=7F1 f2=422 cc=1", "f0=002 pgm=C"},
      {"mdr 0,2", "f0=001 f2=402 pm=2", "f0=7F2 pgm=D"},
      {"mdr 0,2", "f0=801 f2=402", "f0=0"},
      {"ddr 0,2", "f0=411 f2=C1", "pgm=F"},
      {"ddr 0,2", "", "pgm=F"},
      {"de 0,0x800", "f0=412 @800=41300000", "f0=40AAAAAA"},
      {"hdr 0,2", "f2=411", "f0=408"},
      {"hdr 0,2", "f2=412", "f0=411"},
      {"lrer 0,2", "f2=411234568", "f0=41123457"},
      {"lrer 0,2", "f2=41FFFFFFF", "f0=42100000"},
      {"lrer 0,2", "f2=FFFFFFFFF", "f0=80100000 pgm=C"},
      {"cer 0,2", "f0=7F f2=80 cc=3", "cc=0"},
      {"sxr 0,4", "f0=411 f2=331 f4=411 f6=FF1", "f0=0 f2=0"},
      {"lcdr 0,2", "f2=42 cc=3", "f0=C2 cc=0"},
  });
}

using Integer = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                              boost::multiprecision::et_off>;

// value * 16^count, truncated toward zero.
Integer scaled(const Integer& value, int count) {
  // Four bits make one digit. Division is used instead of a right shift so that negative values
  // lose digits as their magnitudes do: -17 scaled by -1 is -1.
  const Integer factor = Integer(1) << 4 * std::abs(count);
  return count >= 0 ? value * factor : value / factor;
}

// The oracle's number: integer * 16^exponent.
struct Value {
  Integer integer;
  int exponent = 0;

  // 0x120 with exponent -2 is 0x12 in units of -1.
  Integer in_units_of(int unit) const { return scaled(integer, exponent - unit); }
  // The same value with exactly `digits` digits, the rest truncated.
  Value with_digits(int digits) const {
    // 0x123 has its top bit at 8, which makes 8 / 4 + 1 = 3 digits; asking for six lowers the
    // exponent by 3 and gives 0x123000. The integer must not be zero, as it then has no top bit.
    const int unit = exponent + static_cast<int>(msb(abs(integer)) / 4) + 1 - digits;
    return {in_units_of(unit), unit};
  }
};

// `digits` describes the operands and `result_digits` the register written; they differ for
// rounding and for widening multiplies.
struct Row {
  std::string_view name;
  uint8_t opcode;     // of the RR form
  uint8_t rx_opcode;  // 0 if there is none
  int digits;
  int result_digits;
};

// The names select the oracle's operation, not the mnemonic, so the formats of an operation share
// one name.
constexpr Row kRows[] = {
    {"LP", 0x20, 0, 14, 14},   {"LN", 0x21, 0, 14, 14},    {"LT", 0x22, 0, 14, 14},
    {"LC", 0x23, 0, 14, 14},   {"H", 0x24, 0, 14, 14},     {"LR", 0x25, 0, 28, 14},
    {"M", 0x26, 0, 28, 28},    {"M", 0x27, 0x67, 14, 28},  {"C", 0x29, 0x69, 14, 14},
    {"A", 0x2A, 0x6A, 14, 14}, {"S", 0x2B, 0x6B, 14, 14},  {"M", 0x2C, 0x6C, 14, 14},
    {"D", 0x2D, 0x6D, 14, 14}, {"AU", 0x2E, 0x6E, 14, 14}, {"SU", 0x2F, 0x6F, 14, 14},
    {"LP", 0x30, 0, 6, 6},     {"LN", 0x31, 0, 6, 6},      {"LT", 0x32, 0, 6, 6},
    {"LC", 0x33, 0, 6, 6},     {"H", 0x34, 0, 6, 6},       {"LR", 0x35, 0, 14, 6},
    {"A", 0x36, 0, 28, 28},    {"S", 0x37, 0, 28, 28},     {"C", 0x39, 0x79, 6, 6},
    {"A", 0x3A, 0x7A, 6, 6},   {"S", 0x3B, 0x7B, 6, 6},    {"M", 0x3C, 0x7C, 6, 14},
    {"D", 0x3D, 0x7D, 6, 6},   {"AU", 0x3E, 0x7E, 6, 6},   {"SU", 0x3F, 0x7F, 6, 6},
};

using Pair = std::array<uint64_t, 2>;
constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kFractionBits = (uint64_t{1} << 56) - 1;
constexpr unsigned kInitialCode = 3;

// Joins the two 14-digit halves and drops digits beyond the format. The low half's sign and
// characteristic are ignored. 41100000 in short form gives 0x100000 with exponent 65 - 64 - 6 =
// -5, which is 1.
Value value_of(const Pair& pair, int digits) {
  const Integer all_digits = (Integer(pair[0] & kFractionBits) << 56) + (pair[1] & kFractionBits);
  const Integer fraction = scaled(all_digits, digits - 28);
  return {pair[0] & kSignBit ? -fraction : fraction,
          static_cast<int>(pair[0] >> 56 & 0x7F) - 64 - digits};
}

unsigned sign_code(const Integer& value) { return value == 0 ? 0 : value < 0 ? 1 : 2; }

// What an instruction makes of the first operand's register pair.
class Oracle {
 public:
  // The pair starts as the first operand, so an instruction that writes nothing leaves the right
  // expectation.
  Oracle(const Row& row, const Pair& first, const Pair& second, uint8_t program_mask)
      : pair(first), digits_(row.result_digits), program_mask_(program_mask) {
    const Value a = value_of(first, row.digits);
    const Value b = value_of(second, row.digits);
    // Tested ahead of the other names that begin with L. The sign travels separately here and
    // below because an integer cannot hold -0.
    if (row.name == "LR") {
      load_rounded(b, row.digits, second[0] & kSignBit);
    } else if (row.name[0] == 'L') {
      const bool minus = (second[0] & kSignBit) != 0;
      load(b, row.name == "LN" || (row.name == "LT" && minus) || (row.name == "LC" && !minus));
    } else if (row.name == "H") {
      // Eight sixteenths are a half, and no digit is lost.
      put_normalized({b.integer * 8, b.exponent - 1});
    } else if (row.name == "M") {
      put_normalized({a.integer * b.integer, a.exponent + b.exponent});
    } else if (row.name == "D") {
      divide(a, b);
    } else {
      // Everything not starting with A negates the second operand, so a comparison becomes the
      // sign of a difference.
      add(row.name, a, {row.name[0] == 'A' ? b.integer : -b.integer, b.exponent});
    }
  }

  Pair pair;
  unsigned cc = kInitialCode;
  ProgramCode code = ProgramCode::kNone;

 private:
  // This exponent makes the characteristic come out as 0.
  Value true_zero() const { return {0, -64 - digits_}; }

  void put(const Value& value, bool minus) {
    const int characteristic = value.exponent + 64 + digits_;
    // Without the underflow mask the result is replaced by zero and no interruption is expected.
    if (characteristic < 0 && !(program_mask_ & 2)) return put(true_zero(), false);
    if (characteristic < 0) code = ProgramCode::kExponentUnderflow;
    if (characteristic > 127) code = ProgramCode::kExponentOverflow;
    const Integer fraction = scaled(abs(value.integer), 28 - digits_);
    const auto image = [&](int field, const Integer& digits) {
      // Adding 256 keeps the remainder from going negative: -1 becomes 127, and 128 becomes 0.
      return (minus ? kSignBit : 0) | uint64_t((field + 256) % 128) << 56 |
             static_cast<uint64_t>(digits & kFractionBits);
    };
    // A short result keeps the old low 32 bits.
    pair[0] = image(characteristic, fraction >> 56) | (digits_ == 6 ? pair[0] & 0xFFFFFFFF : 0);
    if (digits_ == 28)
      pair[1] = pair[0] == 0 && fraction == 0 ? 0 : image(characteristic - 14, fraction);
  }

  void put_normalized(const Value& value) {
    put(value.integer == 0 ? true_zero() : value.with_digits(digits_), value.integer < 0);
  }

  bool too_long(const Value& value) const { return scaled(value.integer, -digits_) != 0; }

  void load(const Value& value, bool minus) {
    put(value, minus);
    // Read back from the stored result, so an underflow replaced by zero gives code 0.
    cc = sign_code(value_of(pair, digits_).integer);
  }

  void load_rounded(const Value& value, int digits, bool minus) {
    const int dropped = digits - digits_;
    // Adds half a unit of the last kept digit to the magnitude, then drops the rest.
    const Value rounded{scaled(abs(value.integer) + scaled(8, dropped - 1), -dropped),
                        value.exponent + dropped};
    // Only a carry out of the top is shifted back: 0xFFFFFF rounds up to 0x1000000, which becomes
    // 0x100000 with the next exponent. Leading zeros stay.
    put(too_long(rounded) ? rounded.with_digits(digits_) : rounded, minus);
  }

  void divide(const Value& a, const Value& b) {
    if (b.integer == 0) {
      code = ProgramCode::kFloatingPointDivide;
      return;
    }
    // The 40 extra digits leave more than enough quotient digits even for the smallest dividend
    // and the largest divisor.
    put_normalized({scaled(a.integer, 40) / b.integer, a.exponent - b.exponent - 40});
  }

  void add(std::string_view name, const Value& a, const Value& b) {
    const int unit = std::max(a.exponent, b.exponent);
    // One unit below the larger exponent leaves room for a guard digit. For 41100000 - 40FFFFFF
    // the difference is 0x1000000 - 0xFFFFFF = 1, which would be lost without it.
    Value sum{a.in_units_of(unit - 1) + b.in_units_of(unit - 1), unit - 1};
    if (name == "C") {
      cc = sign_code(sum.integer);
      return;
    }
    const bool unnormalized = name.ends_with('U');
    // Unnormalized sums drop the guard digit before the test for zero, so a sum that consists only
    // of that digit counts as zero.
    if (unnormalized) sum = {sum.in_units_of(unit), unit};
    if (sum.integer == 0 && (program_mask_ & 1)) {
      code = ProgramCode::kSignificance;
      return load({0, unit}, false);
    }
    if (sum.integer == 0) return load(true_zero(), false);
    // An unnormalized sum is shifted only if a carry made it too long; a normalized one gets a
    // nonzero leading digit.
    load(unnormalized && !too_long(sum) ? sum : sum.with_digits(digits_), sum.integer < 0);
  }

  int digits_;
  uint8_t program_mask_;
};

class RandomHexFloat : public testing::TestWithParam<MachineOptions> {
 protected:
  uint64_t below(uint64_t limit) { return random_() % limit; }

  // A quarter start as all ones, for long carries. Half of the fractions are then shifted, right
  // for leading zeros or left for trailing ones.
  uint64_t fraction() {
    const uint64_t digits = below(4) == 0 ? kFractionBits : random_() & kFractionBits;
    if (below(2) == 0) return digits;
    return below(2) ? digits >> below(60) : (digits << below(60) & kFractionBits);
  }

  Pair number() {
    // Favors characteristics near 0, near 127 and around 64, where results underflow, overflow or
    // stay in range. The second word's top byte is random because it must not affect the result.
    const uint64_t extremes[] = {below(3), 127 - below(3), below(128), 60 + below(8)};
    return {below(2) << 63 | extremes[below(4)] << 56 | fraction(), random_() << 56 | fraction()};
  }

  // Mostly close enough to `other` for their digits to overlap or to cancel.
  Pair number_near(const Pair& other) {
    Pair result = number();
    const uint64_t closeness = below(4);
    if (closeness == 0) return result;
    if (closeness == 1)
      return {other[0] ^ (random_() & kSignBit) ^ fraction() >> below(64), other[1]};
    // Unsigned wraparound is harmless: the sum is taken modulo 128, which divides 2^64.
    const uint64_t distance = closeness == 2 ? below(3) - 1 : below(64) - 32;
    result[0] = (result[0] & (kSignBit | kFractionBits)) | ((other[0] >> 56) + distance) % 128
                                                               << 56;
    return result;
  }

  std::mt19937_64 random_{370};
};

TEST_P(RandomHexFloat, AgreesWithExactArithmetic) {
  TestMachine machine(GetParam());
  CpuState& env = machine.env;
  for (int i = 0; i < 30000; ++i) {
    const Row& row = kRows[i % std::size(kRows)];
    const bool from_storage = row.rx_opcode != 0 && below(2) == 0;
    const std::string code =
        from_storage ? fmt::format("{:X}000800", row.rx_opcode) : fmt::format("{:X}04", row.opcode);
    const Pair first = number();
    const Pair second = number_near(first);
    const uint8_t program_mask = below(4);
    SCOPED_TRACE(fmt::format("{} {:016X} {:016X} mask {}", code, fmt::join(first, " "),
                             fmt::join(second, " "), program_mask));
    // The array is indexed by register number, so a pair lies two entries apart. The place not
    // used for the second operand holds zero, which exposes a read from the wrong one.
    env.fpr = {first[0], 0, first[1], 0, from_storage ? 0 : second[0], 0, second[1]};
    machine.set<uint64_t>(0x800, from_storage ? second[0] : 0);
    s370_set_program_mask(env, program_mask);
    env.cc.set(kInitialCode);
    machine.load(from_hex(code));

    const Oracle expected(row, first, second, program_mask);
    ASSERT_EQ(machine.run(), expected.code);
    // Register 2 is compared for the shorter formats too, which must leave it unchanged.
    ASSERT_EQ(fmt::format("{:016X} {:016X}", env.fpr[0], env.fpr[2]),
              fmt::format("{:016X}", fmt::join(expected.pair, " ")));
    ASSERT_EQ(env.cc.get(), expected.cc);
  }
}

// The fixed seed gives each set of options the same operands.
INSTANTIATE_TEST_SUITE_P(EveryWay, RandomHexFloat, testing::ValuesIn(kEveryWay));

}  // namespace
}  // namespace tormel::engine::s370x
