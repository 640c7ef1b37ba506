// The binary floating-point instructions, shared with the System/370 processor. An IEEE trap
// leaves its flags in the FPC as the data-exception code.

#include "engine/target/s370x/tcg/binary_float_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

struct ZArchitecture {
  using Env = CpuState;
  using In = Instruction;
  using Row = InstructionRow;

  template <auto kHandler, RowFlags kFlags>
  static constexpr Row row(uint16_t opcode, const char* name, Format format) {
    return s390x::row<kHandler, kFlags>(opcode, name, format);
  }

  [[noreturn]] static void data_exception(Env& env, unsigned trap) {
    env.fpc = (env.fpc & ~uint32_t{0xFF00}) | (trap & 0xFF) << 8;
    tcg_program_interrupt_exit(ProgramCode::kData);
  }

  static void set_low_word(Env& env, unsigned r, uint32_t value) noexcept { env.set_low(r, value); }
};

using BinaryFloat = binary_float_instructions::BinaryFloat<ZArchitecture>;

constexpr auto kRows = s370x::executor::join(BinaryFloat::rows(), BinaryFloat::wide_rows());

}  // namespace

Rows binary_float_rows() { return kRows; }

}  // namespace tormel::engine::s390x
