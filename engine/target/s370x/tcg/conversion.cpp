// Conversions between binary, zoned and packed numbers. The storage-to-storage ones work from right
// to left, and store each result byte as soon as the bytes it needs are fetched.

#include "engine/target/s370x/tcg/conversion.h"

#include <bit>
#include <cstdlib>

#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint8_t kDigit = 0x0F;
constexpr uint8_t kZone = 0xF0;

class RightToLeft {
 public:
  RightToLeft(CpuState& env, const Instruction& in)
      : source_(source_field(env, address2(env, in), in.l2 + 1)),
        target_(target_field(env, address1(env, in), in.l1 + 1)) {}

  bool done() const { return unwritten_ == 0; }
  // The source is extended on the left with zeros.
  uint8_t take() { return unread_ == 0 ? 0 : source_[--unread_]; }
  uint8_t peek_target() const { return target_[unwritten_ - 1]; }
  void put(uint8_t byte) { target_[--unwritten_] = byte; }

 private:
  SourceField source_;
  TargetField target_;
  uint32_t unread_ = source_.size();
  uint32_t unwritten_ = target_.size();
};

void pack(CpuState& env, const Instruction& in) {
  RightToLeft operands(env, in);
  operands.put(std::rotl(operands.take(), 4));
  while (!operands.done()) {
    const uint8_t right = operands.take() & kDigit;
    operands.put(operands.take() << 4 | right);
  }
}

void unpk(CpuState& env, const Instruction& in) {
  RightToLeft operands(env, in);
  operands.put(std::rotl(operands.take(), 4));
  while (!operands.done()) {
    const uint8_t digits = operands.take();
    operands.put(kZone | digits);
    if (!operands.done()) operands.put(kZone | digits >> 4);
  }
}

void mvo(CpuState& env, const Instruction& in) {
  RightToLeft operands(env, in);
  uint8_t right = operands.peek_target() & kDigit;
  while (!operands.done()) {
    const uint8_t byte = operands.take();
    operands.put(byte << 4 | right);
    right = byte >> 4;
  }
}

constexpr InstructionRow kRows[] = {
    row<convert_to_decimal>(0x4E00, "CVD", Format::kRX),
    row<convert_to_binary, kNoStore>(0x4F00, "CVB", Format::kRX),
    row<mvo>(0xF100, "MVO", Format::kSS),
    row<pack>(0xF200, "PACK", Format::kSS),
    row<unpk>(0xF300, "UNPK", Format::kSS),
};

}  // namespace

void convert_to_binary(CpuState& env, const Instruction& in) {
  const uint64_t packed = load<uint64_t>(env, address2(env, in));
  if (!decimal::is_valid(packed)) s370_data_exception();
  const auto [digits, minus] = decimal::unpack(packed);
  const int64_t magnitude = decimal::to_binary(digits);
  const int64_t value = minus ? -magnitude : magnitude;
  // A number that does not fit still leaves its low 32 bits.
  env.gpr[in.r1] = value;
  if (value != sign_extend(value)) tcg_program_interrupt_exit(ProgramCode::kFixedPointDivide);
}

void convert_to_decimal(CpuState& env, const Instruction& in) {
  const int64_t value = sign_extend(env.gpr[in.r1]);
  store<uint64_t>(env, address2(env, in),
                  decimal::pack<uint64_t>({decimal::to_digits(std::abs(value)), value < 0}));
}

Rows conversion_rows() { return kRows; }

}  // namespace tormel::engine::s370x
