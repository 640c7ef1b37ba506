// The binary floating-point instructions, shared with the z/Architecture processor. A System/370
// data exception has no code, so an IEEE trap leaves the FPC's code as it is.

#include "engine/target/s370x/tcg/binary_float_instructions.h"
#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x::extension {
namespace {

struct System370 {
  using Env = CpuState;
  using In = Instruction;
  using Row = InstructionRow;

  template <auto kHandler, RowFlags kFlags>
  static constexpr Row row(uint16_t opcode, const char* name, Format format) {
    return s370x::row<kHandler, kFlags>(opcode, name, format);
  }

  [[noreturn]] static void data_exception(Env&, unsigned) { s370_data_exception(); }

  static void set_low_word(Env& env, unsigned r, uint32_t value) noexcept { env.gpr[r] = value; }
};

constexpr auto kRows = binary_float_instructions::BinaryFloat<System370>::rows();

}  // namespace

Rows binary_float_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
