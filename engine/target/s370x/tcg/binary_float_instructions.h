/*
 * Executes the binary floating-point instructions with handler templates and lists them as
 * instruction table rows. A typical handler builds a Context from the FPC register and the mask
 * fields, unpacks its operands into Numbers, lets the bfp arithmetic compute and hands the result
 * to deliver, which rounds it. Everything then passes through finish, which writes results and
 * flags unless the instruction is suppressed and raises the trap last. Registers and the condition
 * code must therefore change only inside the commit step. Sign changes and the data class test
 * skip the Context, since they signal nothing.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/target/s370x/arith/binary_float.h"
#include "engine/target/s370x/arith/uint128.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/extension/fpc.h"
#include "engine/target/s370x/tcg/float_registers.h"
#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/instruction_row.h"

// The binary floating-point instructions of both processors. An enabled IEEE exception is a data
// exception: invalid operation and division by zero suppress the instruction, the others follow its
// completion.
//
// `Arch` names the processor:
//   using Env, In, Row;                    its state, decoded instruction and table row
//   template <auto kHandler, RowFlags kFlags>
//   static constexpr Row row(uint16_t opcode, const char* name, Format format);
//   [[noreturn]] static void data_exception(Env& env, unsigned trap);   an IEEE trap
//   static void set_low_word(Env& env, unsigned r, uint32_t value);    a 32-bit result
// A storage operand comes through the processor's load and address2, found by argument-dependent
// lookup. Conversions of 64-bit integers need 64-bit registers: only `wide_rows` has them.
namespace tormel::engine::binary_float_instructions {

namespace bfp = s370x::bfp;
using s370x::Format;
using s370x::ProgramCode;
using s370x::RowFlags;
using s370x::tcg_program_interrupt_exit;
using s370x::Uint128;

// Has static members only: lasting state is in Env, and the state of one instruction in its
// Context. Formats are template arguments, so that kFormat.width() is a constant and can itself
// select the register access.
template <class Arch>
struct BinaryFloat {
  using Env = typename Arch::Env;
  using In = typename Arch::In;
  using Row = typename Arch::Row;
  using Place = s370x::Place;
  using SignRule = s370x::SignRule;
  using Precision = const bfp::Format&;
  static constexpr Place kRegister = s370x::kRegister;
  static constexpr Place kStorage = s370x::kStorage;

  // The rounding method that a mask field names; 0 stands for the FPC register's.
  static bfp::Rounding rounding_method(const Env& env, unsigned mask) {
    using s370x::extension::rounding_of_fpc;
    // Masks 4 to 7 stand for the FPC codes 0 to 3, so mask 5 gives the method of code 1 whatever
    // the FPC holds. Mask 2 and those above 7 end the instruction with a specification exception;
    // handlers ask for the method before they write anything. Case 0 needs a valid rounding code
    // in the FPC, as the result is dereferenced at once.
    switch (mask) {
      case 0:
        return *rounding_of_fpc(env.fpc & s370x::extension::kFpcBinaryRounding);
      case 1:
        return bfp::Rounding::kNearestAway;
      case 3:
        return bfp::Rounding::kToOdd;
      case 4 ... 7:
        return *rounding_of_fpc(mask - 4);
      default:
        tcg_program_interrupt_exit(ProgramCode::kSpecification);
    }
  }

  // The M3 and M4 fields are zero in the formats that have none.
  static bfp::Context make_context(const Env& env, unsigned m3 = 0, unsigned m4 = 0) {
    constexpr unsigned kSuppressInexact = 0x4;
    // The shift brings the FPC's exception masks to the low end, where the Context expects them.
    // The last argument is false only if M4 has the bit 0x4: M4 of 0 or 3 leaves inexact results
    // reported, 4 or 5 does not.
    return bfp::Context(rounding_method(env, m3), env.fpc >> s370x::extension::kFpcMaskShift,
                        !(m4 & kSuppressInexact));
  }

  // Ends an instruction: `commit` puts its results in place, unless the instruction is suppressed.
  template <typename Commit>
  static void finish(Env& env, const bfp::Context& context, Commit commit) {
    // A suppressed instruction leaves the flags, the registers and the condition code as they
    // were.
    if (!context.suppressed()) {
      env.fpc |= context.flags() << s370x::extension::kFpcFlagShift;
      commit();
    }
    // This comes last because data_exception does not return: a trap that does not suppress must
    // find the results already in place.
    if (context.trap() != 0) Arch::data_exception(env, context.trap());
  }

  template <Precision kFormat>
  static bfp::Number read(const Env& env, unsigned r) {
    return bfp::unpack(kFormat, s370x::read_fpr<kFormat.width()>(env, r));
  }

  // A storage operand is loaded here, which handlers do before their commit, so an instruction
  // that ends during the load has changed no register.
  template <Precision kFormat, Place kPlace = kRegister>
  static bfp::Number second_operand(Env& env, const In& in) {
    return bfp::unpack(kFormat, s370x::float2<kFormat.width(), kPlace>(env, in));
  }

  // Takes a width and not a format because load_rounded sometimes writes its result in the width
  // of its source.
  template <int kWidth>
  static void write(Env& env, unsigned r, Uint128 bits) noexcept {
    s370x::write_fpr<kWidth>(env, r, bits);
  }

  // Tells deliver whether the instruction sets the condition code. Add, subtract and load and test
  // do; multiply, divide and square root keep the old one.
  enum ConditionCodeUse : bool { kKeepCode, kSetCode };

  // Rounds the result into R1 and ends the instruction.
  template <Precision kFormat, ConditionCodeUse kUse = kKeepCode>
  static void deliver(Env& env, const In& in, bfp::Context& context, const bfp::Number& result) {
    // Rounding can itself signal overflow, underflow or inexact, so it must come before finish
    // looks at the Context.
    const bfp::Bits bits = context.round(kFormat, result);
    finish(env, context, [&] {
      write<kFormat.width()>(env, in.r1, bits);
      // The code describes the rounded bits and not the exact result: a tiny sum that rounds to
      // zero gives the code of zero.
      if (kUse == kSetCode) env.cc.set(bfp::condition_code(bfp::unpack(kFormat, bits)));
    });
  }

  // Signaling NaNs pass through these unnoticed.
  template <Precision kFormat, SignRule kRule>
  static void load_signed(Env& env, const In& in) noexcept {
    // Only the sign of the raw bits is changed. Nothing is rounded, and without a Context no flag
    // or trap can arise.
    constexpr int kWidth = kFormat.width();
    write<kWidth>(env, in.r1, s370x::with_sign<kWidth>(s370x::read_fpr<kWidth>(env, in.r2), kRule));
    // R1 is read back after the write, so the code reflects the new sign: LCEBR of 1.0 gives the
    // code for a negative number, also when R1 and R2 are the same register.
    env.cc.set(bfp::condition_code(read<kFormat>(env, in.r1)));
  }

  // Runs an operation on the second operand alone. kFormat is the format it is read in and kResult
  // the one it is rounded to. The mask M3 arrives in the decoded field r3, so this form suits only
  // instructions that have no register operand there.
  template <auto kOperation, Precision kResult, Precision kFormat, Place kPlace,
            ConditionCodeUse kUse = kKeepCode>
  static void unary(Env& env, const In& in) {
    bfp::Context context = make_context(env, in.r3, in.m4);
    const bfp::Number result = kOperation(context, second_operand<kFormat, kPlace>(env, in));
    deliver<kResult, kUse>(env, in, context, result);
  }

  // Runs an operation on R1 and the second operand. R1 is unpacked before deliver overwrites it,
  // so both operands may name the same register. These instructions have no mask fields, and the
  // FPC alone chooses the rounding.
  template <auto kOperation, Precision kResult, Precision kFormat, Place kPlace,
            ConditionCodeUse kUse = kKeepCode>
  static void binary(Env& env, const In& in) {
    bfp::Context context = make_context(env);
    const bfp::Number result =
        kOperation(context, read<kFormat>(env, in.r1), second_operand<kFormat, kPlace>(env, in));
    deliver<kResult, kUse>(env, in, context, result);
  }

  // Unlike load_signed, this takes the number through the arithmetic, so an exception that
  // bfp::load signals reaches the flags or traps.
  template <Precision kFormat>
  static void load_and_test(Env& env, const In& in) {
    unary<bfp::load, kFormat, kFormat, kRegister, kSetCode>(env, in);
  }
  // The wider format holds every finite number of the narrower one, so the rounding in deliver
  // leaves the value as it is.
  template <Precision kResult, Precision kFormat, Place kPlace>
  static void load_lengthened(Env& env, const In& in) {
    unary<bfp::load, kResult, kFormat, kPlace>(env, in);
  }
  // The result stays a floating-point number of the same format. With M3 of 1, which rounds ties
  // away from zero, 2.5 becomes 3.0.
  template <Precision kFormat>
  static void load_integer(Env& env, const In& in) {
    unary<bfp::round_to_integral, kFormat, kFormat, kRegister>(env, in);
  }
  template <Precision kFormat, Place kPlace>
  static void square_root(Env& env, const In& in) {
    unary<bfp::square_root, kFormat, kFormat, kPlace>(env, in);
  }
  template <Precision kFormat, Place kPlace>
  static void add(Env& env, const In& in) {
    binary<bfp::add, kFormat, kFormat, kPlace, kSetCode>(env, in);
  }
  template <Precision kFormat, Place kPlace>
  static void subtract(Env& env, const In& in) {
    binary<bfp::subtract, kFormat, kFormat, kPlace, kSetCode>(env, in);
  }
  // The result may be wider than the factors. Two short factors have 24 significant bits each, so
  // their product needs at most 48 and fits the 53 of a long result exactly; MEEBR, with its short
  // result, must round.
  template <Precision kResult, Precision kFormat, Place kPlace>
  static void multiply(Env& env, const In& in) {
    binary<bfp::multiply, kResult, kFormat, kPlace>(env, in);
  }
  template <Precision kFormat, Place kPlace>
  static void divide(Env& env, const In& in) {
    binary<bfp::divide, kFormat, kFormat, kPlace>(env, in);
  }

  // R1 = R3 * second operand + R1, or - R1.
  template <Precision kFormat, Place kPlace, bool kSubtract = false>
  static void multiply_and_add(Env& env, const In& in) {
    bfp::Context context = make_context(env);
    // R1 is both addend and destination, and the factors are R3 and the second operand. One
    // operation takes all three, so the product is not first rounded to the format by this
    // handler.
    const bfp::Number addend = read<kFormat>(env, in.r1);
    const bfp::Number result = bfp::multiply_add(context, read<kFormat>(env, in.r3),
                                                 second_operand<kFormat, kPlace>(env, in),
                                                 kSubtract ? addend.negated() : addend);
    deliver<kFormat>(env, in, context, result);
  }

  template <Precision kFormat, Place kPlace>
  static void multiply_and_subtract(Env& env, const In& in) {
    // Negating the addend is enough: with factors 2 and 3 and 1 in R1, the result is 6 + (-1) = 5.
    multiply_and_add<kFormat, kPlace, true>(env, in);
  }

  template <Precision kFormat, Place kPlace, bool kSignalUnordered = false>
  static void compare(Env& env, const In& in) {
    // A comparison has nothing to round, so it calls finish directly, and its commit sets just the
    // condition code.
    bfp::Context context = make_context(env);
    const unsigned cc =
        bfp::compare(context, read<kFormat>(env, in.r1), second_operand<kFormat, kPlace>(env, in));
    // Code 3 means unordered, that is, at least one operand is a NaN. The signaling form makes
    // this invalid even for quiet NaNs. It must happen before finish, which then suppresses the
    // new code if invalid operation is enabled as a trap.
    if (kSignalUnordered && cc == 3) context.signal(bfp::kInvalid);
    finish(env, context, [&] { env.cc.set(cc); });
  }

  template <Precision kFormat, Place kPlace>
  static void compare_and_signal(Env& env, const In& in) {
    compare<kFormat, kPlace, true>(env, in);
  }

  template <Precision kResult, Precision kFormat>
  static void load_rounded(Env& env, const In& in) {
    bfp::Context context = make_context(env, in.r3, in.m4);
    const bfp::Number number = bfp::load(context, second_operand<kFormat>(env, in));
    // Rounding to the narrower format can overflow or underflow, so the trap is tested only after
    // this step.
    const bfp::Bits bits = context.round_narrower(kResult, kFormat, number);
    // When overflow or underflow traps, the bits are in the source format and are written in its
    // width: LEDBR then fills 64 bits of R1, not 32. For the same reason LDXBR and LEXBR have the
    // pair flag for R1 as well, although their usual result is not extended.
    const bool scaled = (context.trap() & (bfp::kOverflow | bfp::kUnderflow)) != 0;
    finish(env, context,
           [&] { (scaled ? write<kFormat.width()> : write<kResult.width()>)(env, in.r1, bits); });
  }

  // The source is the rightmost bits of R2 that the integer type holds.
  template <Precision kFormat, typename Integer>
  static void convert_from_integer(Env& env, const In& in) {
    bfp::Context context = make_context(env, in.r3, in.m4);
    // The cast picks the low bits and their meaning: a low word of 0xFFFFFFFF becomes -1 as
    // int32_t and 4294967295 as uint32_t. Both fit the signed 64-bit integers that the arithmetic
    // converts.
    deliver<kFormat>(env, in, context, bfp::from_integer(static_cast<Integer>(env.gpr[in.r2])));
  }

  // The arithmetic converts from signed integers; an unsigned 64-bit one is made a number
  // directly.
  template <Precision kFormat>
  static void convert_from_unsigned_64(Env& env, const In& in) {
    bfp::Context context = make_context(env, in.r3, in.m4);
    // As a signed integer, a register with its top bit on would turn negative. Here the value is
    // passed as a magnitude with a plus sign, so 0x8000000000000000 stays 2 to the power 63.
    deliver<kFormat>(env, in, context, bfp::Number::scaled(false, env.gpr[in.r2], 0));
  }

  // What lies outside the integer's range is invalid and gives the nearer limit, a NaN the lower
  // one, with condition code 3.
  struct WideInteger {
    // 128 bits hold the limits of all four integer types, from the lowest int64_t to the highest
    // uint64_t, so one function can test each range with signed comparisons.
    __int128 value;
    unsigned cc;
  };

  static WideInteger to_wide_integer(bfp::Context& context, const bfp::Number& number,
                                     __int128 lowest, __int128 highest) {
    if (number.kind == bfp::Kind::kZero) return {0, 0};
    // Infinities, NaNs and numbers of 2 to the power 65 or more skip to the invalid case. What
    // remains fits the 128-bit arithmetic below, even after rounding up.
    if (number.kind == bfp::Kind::kFinite && number.exponent < 65) {
      const auto [integral, inexact] = context.to_integral(number);
      // The significand has its leading one at kLeadingBit, so the shift moves the units bit to
      // the bottom: 5 has exponent 2, and shifting by kLeadingBit - 2 leaves binary 101. Shifts
      // above 127 are kept out because C++ does not define them for a 128-bit value. A number that
      // rounded to zero is no longer kFinite and gives 0.
      const int shift = bfp::Number::kLeadingBit - integral.exponent;
      const __int128 magnitude = integral.kind != bfp::Kind::kFinite || shift > 127
                                     ? 0
                                     : static_cast<__int128>(integral.significand >> shift);
      const __int128 value = number.minus ? -magnitude : magnitude;
      // The range is tested after rounding, so -0.4 converts to an unsigned integer if it rounds
      // to 0, while -1 does not.
      if (value >= lowest && value <= highest) {
        if (inexact) context.signal(bfp::kInexact);
        // The code comes from the source and not from the integer: -0.4 rounded to 0 still reports
        // a negative number.
        return {value, bfp::condition_code(number)};
      }
    }
    context.signal(bfp::kInvalid);
    context.signal(bfp::kInexact);
    // For uint32_t, -5 and a NaN give 0 and 2 to the power 40 gives 0xFFFFFFFF; for int32_t, a NaN
    // gives the most negative value. With a trap for invalid operation enabled, finish discards
    // this result.
    return {number.minus || number.is_nan() ? lowest : highest, 3};
  }

  template <Precision kFormat, typename Integer>
  static void convert_to_integer(Env& env, const In& in) {
    using Limits = std::numeric_limits<Integer>;
    bfp::Context context = make_context(env, in.r3, in.m4);
    const WideInteger result =
        to_wide_integer(context, second_operand<kFormat>(env, in), Limits::min(), Limits::max());
    finish(env, context, [&] {
      // A 32-bit result goes through Arch, which decides what becomes of the rest of the register.
      // The cast keeps the two's complement bits, so -1 is stored as 0xFFFFFFFF.
      if constexpr (sizeof(Integer) == 4) {
        Arch::set_low_word(env, in.r1, static_cast<uint32_t>(result.value));
      } else {
        env.gpr[in.r1] = static_cast<uint64_t>(result.value);
      }
      env.cc.set(result.cc);
    });
  }

  // The remainder replaces the dividend in R1; the quotient goes to R3, rounded as M4 says.
  template <Precision kFormat>
  static void divide_to_integer(Env& env, const In& in) {
    // R1 and R3 each receive a result, and the three registers must all differ. The test comes
    // before any operand is read or exception signaled.
    if (in.r1 == in.r2 || in.r1 == in.r3 || in.r2 == in.r3) {
      tcg_program_interrupt_exit(ProgramCode::kSpecification);
    }
    // No masks are passed on: r3 is a real register here, and M4 names a rounding method instead
    // of holding the inexact bit. The Context thus rounds as the FPC says, and M4 applies through
    // the separate argument below.
    bfp::Context context = make_context(env);
    const bfp::IntegerDivision result =
        bfp::divide_to_integer(context, kFormat, read<kFormat>(env, in.r1),
                               second_operand<kFormat>(env, in), rounding_method(env, in.m4));
    // Both results and the code are put in place in one commit, so suppression leaves R1 and R3
    // alike unchanged.
    finish(env, context, [&] {
      write<kFormat.width()>(env, in.r1, result.remainder);
      write<kFormat.width()>(env, in.r3, result.quotient);
      env.cc.set(result.cc);
    });
  }

  template <Precision kFormat>
  static void test_data_class(Env& env, const In& in) noexcept {
    // The second operand address is not used to reach storage: its bits select classes. The code
    // is 1 if the class of R1 is among them, else 0. The format is needed as well because the
    // unpacked number alone does not carry it.
    env.cc.set((bfp::data_class(kFormat, read<kFormat>(env, in.r1)) & address2(env, in)) != 0);
  }

  // Mark the register fields that hold an extended number, which takes two registers. LXDBR widens
  // into R1 and has kPair1, CFXBR reads an extended R2 and has kPair2, and AXBR has both. A new
  // row for an extended operand needs the matching flag.
  static constexpr RowFlags kPair1 = s370x::kFprPairR1;
  static constexpr RowFlags kPair2 = s370x::kFprPairR2;
  static constexpr RowFlags kPairs = kPair1 | kPair2;

  template <auto kHandler, RowFlags kFlags = 0>
  static constexpr Row bfp_row(uint16_t opcode, const char* name, Format format) {
    // kNoStore goes on each row because these handlers write registers and never storage. A
    // handler that stores must not be listed through this function.
    return Arch::template row<kHandler, kFlags | s370x::kNoStore>(opcode, name, format);
  }

  // The instructions on 32-bit integers and floating-point registers.
  static constexpr auto rows() {
    using enum Format;
    using bfp::kExtended;
    using bfp::kLong;
    using bfp::kShort;
    using s370x::complemented;
    using s370x::negative;
    using s370x::positive;
    // Rows are grouped by operation and not sorted by opcode: 0xB304 follows 0xB343. Their flags
    // must agree with the formats in the handler's template arguments.
    return std::array{
        bfp_row<load_signed<kShort, positive>>(0xB300, "LPEBR", kRRE),
        bfp_row<load_signed<kShort, negative>>(0xB301, "LNEBR", kRRE),
        bfp_row<load_and_test<kShort>>(0xB302, "LTEBR", kRRE),
        bfp_row<load_signed<kShort, complemented>>(0xB303, "LCEBR", kRRE),
        bfp_row<load_signed<kLong, positive>>(0xB310, "LPDBR", kRRE),
        bfp_row<load_signed<kLong, negative>>(0xB311, "LNDBR", kRRE),
        bfp_row<load_and_test<kLong>>(0xB312, "LTDBR", kRRE),
        bfp_row<load_signed<kLong, complemented>>(0xB313, "LCDBR", kRRE),
        bfp_row<load_signed<kExtended, positive>, kPairs>(0xB340, "LPXBR", kRRE),
        bfp_row<load_signed<kExtended, negative>, kPairs>(0xB341, "LNXBR", kRRE),
        bfp_row<load_and_test<kExtended>, kPairs>(0xB342, "LTXBR", kRRE),
        bfp_row<load_signed<kExtended, complemented>, kPairs>(0xB343, "LCXBR", kRRE),

        bfp_row<load_lengthened<kLong, kShort, kRegister>>(0xB304, "LDEBR", kRRE),
        bfp_row<load_lengthened<kExtended, kLong, kRegister>, kPair1>(0xB305, "LXDBR", kRRE),
        bfp_row<load_lengthened<kExtended, kShort, kRegister>, kPair1>(0xB306, "LXEBR", kRRE),
        bfp_row<load_lengthened<kLong, kShort, kStorage>>(0xED04, "LDEB", kRXE),
        bfp_row<load_lengthened<kExtended, kLong, kStorage>, kPair1>(0xED05, "LXDB", kRXE),
        bfp_row<load_lengthened<kExtended, kShort, kStorage>, kPair1>(0xED06, "LXEB", kRXE),
        bfp_row<load_rounded<kShort, kLong>>(0xB344, "LEDBR", kRRF),
        bfp_row<load_rounded<kLong, kExtended>, kPairs>(0xB345, "LDXBR", kRRF),
        bfp_row<load_rounded<kShort, kExtended>, kPairs>(0xB346, "LEXBR", kRRF),
        bfp_row<load_integer<kShort>>(0xB357, "FIEBR", kRRF),
        bfp_row<load_integer<kLong>>(0xB35F, "FIDBR", kRRF),
        bfp_row<load_integer<kExtended>, kPairs>(0xB347, "FIXBR", kRRF),

        bfp_row<compare<kShort, kRegister>>(0xB309, "CEBR", kRRE),
        bfp_row<compare<kLong, kRegister>>(0xB319, "CDBR", kRRE),
        bfp_row<compare<kExtended, kRegister>, kPairs>(0xB349, "CXBR", kRRE),
        bfp_row<compare<kShort, kStorage>>(0xED09, "CEB", kRXE),
        bfp_row<compare<kLong, kStorage>>(0xED19, "CDB", kRXE),
        bfp_row<compare_and_signal<kShort, kRegister>>(0xB308, "KEBR", kRRE),
        bfp_row<compare_and_signal<kLong, kRegister>>(0xB318, "KDBR", kRRE),
        bfp_row<compare_and_signal<kExtended, kRegister>, kPairs>(0xB348, "KXBR", kRRE),
        bfp_row<compare_and_signal<kShort, kStorage>>(0xED08, "KEB", kRXE),
        bfp_row<compare_and_signal<kLong, kStorage>>(0xED18, "KDB", kRXE),
        bfp_row<test_data_class<kShort>>(0xED10, "TCEB", kRXE),
        bfp_row<test_data_class<kLong>>(0xED11, "TCDB", kRXE),
        bfp_row<test_data_class<kExtended>, kPair1>(0xED12, "TCXB", kRXE),

        bfp_row<add<kShort, kRegister>>(0xB30A, "AEBR", kRRE),
        bfp_row<add<kLong, kRegister>>(0xB31A, "ADBR", kRRE),
        bfp_row<add<kExtended, kRegister>, kPairs>(0xB34A, "AXBR", kRRE),
        bfp_row<add<kShort, kStorage>>(0xED0A, "AEB", kRXE),
        bfp_row<add<kLong, kStorage>>(0xED1A, "ADB", kRXE),
        bfp_row<subtract<kShort, kRegister>>(0xB30B, "SEBR", kRRE),
        bfp_row<subtract<kLong, kRegister>>(0xB31B, "SDBR", kRRE),
        bfp_row<subtract<kExtended, kRegister>, kPairs>(0xB34B, "SXBR", kRRE),
        bfp_row<subtract<kShort, kStorage>>(0xED0B, "SEB", kRXE),
        bfp_row<subtract<kLong, kStorage>>(0xED1B, "SDB", kRXE),

        bfp_row<multiply<kShort, kShort, kRegister>>(0xB317, "MEEBR", kRRE),
        bfp_row<multiply<kLong, kShort, kRegister>>(0xB30C, "MDEBR", kRRE),
        bfp_row<multiply<kLong, kLong, kRegister>>(0xB31C, "MDBR", kRRE),
        bfp_row<multiply<kExtended, kLong, kRegister>, kPair1>(0xB307, "MXDBR", kRRE),
        bfp_row<multiply<kExtended, kExtended, kRegister>, kPairs>(0xB34C, "MXBR", kRRE),
        bfp_row<multiply<kShort, kShort, kStorage>>(0xED17, "MEEB", kRXE),
        bfp_row<multiply<kLong, kShort, kStorage>>(0xED0C, "MDEB", kRXE),
        bfp_row<multiply<kLong, kLong, kStorage>>(0xED1C, "MDB", kRXE),
        bfp_row<multiply<kExtended, kLong, kStorage>, kPair1>(0xED07, "MXDB", kRXE),
        bfp_row<multiply_and_add<kShort, kRegister>>(0xB30E, "MAEBR", kRRD),
        bfp_row<multiply_and_add<kLong, kRegister>>(0xB31E, "MADBR", kRRD),
        bfp_row<multiply_and_add<kShort, kStorage>>(0xED0E, "MAEB", kRXF),
        bfp_row<multiply_and_add<kLong, kStorage>>(0xED1E, "MADB", kRXF),
        bfp_row<multiply_and_subtract<kShort, kRegister>>(0xB30F, "MSEBR", kRRD),
        bfp_row<multiply_and_subtract<kLong, kRegister>>(0xB31F, "MSDBR", kRRD),
        bfp_row<multiply_and_subtract<kShort, kStorage>>(0xED0F, "MSEB", kRXF),
        bfp_row<multiply_and_subtract<kLong, kStorage>>(0xED1F, "MSDB", kRXF),

        bfp_row<divide<kShort, kRegister>>(0xB30D, "DEBR", kRRE),
        bfp_row<divide<kLong, kRegister>>(0xB31D, "DDBR", kRRE),
        bfp_row<divide<kExtended, kRegister>, kPairs>(0xB34D, "DXBR", kRRE),
        bfp_row<divide<kShort, kStorage>>(0xED0D, "DEB", kRXE),
        bfp_row<divide<kLong, kStorage>>(0xED1D, "DDB", kRXE),
        bfp_row<divide_to_integer<kShort>>(0xB353, "DIEBR", kRRF),
        bfp_row<divide_to_integer<kLong>>(0xB35B, "DIDBR", kRRF),
        bfp_row<square_root<kShort, kRegister>>(0xB314, "SQEBR", kRRE),
        bfp_row<square_root<kLong, kRegister>>(0xB315, "SQDBR", kRRE),
        bfp_row<square_root<kExtended, kRegister>, kPairs>(0xB316, "SQXBR", kRRE),
        bfp_row<square_root<kShort, kStorage>>(0xED14, "SQEB", kRXE),
        bfp_row<square_root<kLong, kStorage>>(0xED15, "SQDB", kRXE),

        bfp_row<convert_from_integer<kShort, uint32_t>>(0xB390, "CELFBR", kRRF),
        bfp_row<convert_from_integer<kLong, uint32_t>>(0xB391, "CDLFBR", kRRF),
        bfp_row<convert_from_integer<kExtended, uint32_t>, kPair1>(0xB392, "CXLFBR", kRRF),
        bfp_row<convert_from_integer<kShort, int32_t>>(0xB394, "CEFBR", kRRF),
        bfp_row<convert_from_integer<kLong, int32_t>>(0xB395, "CDFBR", kRRF),
        bfp_row<convert_from_integer<kExtended, int32_t>, kPair1>(0xB396, "CXFBR", kRRF),
        bfp_row<convert_to_integer<kShort, int32_t>>(0xB398, "CFEBR", kRRF),
        bfp_row<convert_to_integer<kLong, int32_t>>(0xB399, "CFDBR", kRRF),
        bfp_row<convert_to_integer<kExtended, int32_t>, kPair2>(0xB39A, "CFXBR", kRRF),
        bfp_row<convert_to_integer<kShort, uint32_t>>(0xB39C, "CLFEBR", kRRF),
        bfp_row<convert_to_integer<kLong, uint32_t>>(0xB39D, "CLFDBR", kRRF),
        bfp_row<convert_to_integer<kExtended, uint32_t>, kPair2>(0xB39E, "CLFXBR", kRRF),
    };
  }

  // The conversions from and to 64-bit integers.
  static constexpr auto wide_rows() {
    using enum Format;
    using bfp::kExtended;
    using bfp::kLong;
    using bfp::kShort;
    // Being a separate member of a class template, this is instantiated only where it is called,
    // so a processor with 32-bit registers never compiles these handlers. Unsigned sources need
    // their own handler, while unsigned results share convert_to_integer, whose 128-bit range
    // covers them.
    return std::array{
        bfp_row<convert_from_unsigned_64<kShort>>(0xB3A0, "CELGBR", kRRF),
        bfp_row<convert_from_unsigned_64<kLong>>(0xB3A1, "CDLGBR", kRRF),
        bfp_row<convert_from_unsigned_64<kExtended>, kPair1>(0xB3A2, "CXLGBR", kRRF),
        bfp_row<convert_from_integer<kShort, int64_t>>(0xB3A4, "CEGBR", kRRF),
        bfp_row<convert_from_integer<kLong, int64_t>>(0xB3A5, "CDGBR", kRRF),
        bfp_row<convert_from_integer<kExtended, int64_t>, kPair1>(0xB3A6, "CXGBR", kRRF),
        bfp_row<convert_to_integer<kShort, int64_t>>(0xB3A8, "CGEBR", kRRF),
        bfp_row<convert_to_integer<kLong, int64_t>>(0xB3A9, "CGDBR", kRRF),
        bfp_row<convert_to_integer<kExtended, int64_t>, kPair2>(0xB3AA, "CGXBR", kRRF),
        bfp_row<convert_to_integer<kShort, uint64_t>>(0xB3AC, "CLGEBR", kRRF),
        bfp_row<convert_to_integer<kLong, uint64_t>>(0xB3AD, "CLGDBR", kRRF),
        bfp_row<convert_to_integer<kExtended, uint64_t>, kPair2>(0xB3AE, "CLGXBR", kRRF),
    };
  }
};

}  // namespace tormel::engine::binary_float_instructions
