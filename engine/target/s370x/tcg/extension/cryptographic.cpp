// The message-security instructions. This processor has none of their functions: the query answers
// with an empty status word, and any other function code is a specification exception.

#include <array>

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x::extension {
namespace {

// The bits of general register 0 that must be zero in a query. Bit 24 is the direction of the
// ciphers, and reserved in the other instructions.
constexpr uint32_t kCipherFunction = 0x7F;
constexpr uint32_t kPlainFunction = 0xFF;

template <uint32_t kFunctionBits>
void store_status_word(CpuState& env, const Instruction&) {
  if (env.gpr[0] & kFunctionBits) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  constexpr std::array<uint8_t, 16> kNoFunctions{};
  store_bytes(env, env.wrap(env.gpr[1]), kNoFunctions);
}

// kPairFields are the register fields that must name an even-odd pair other than 0 and 1.
template <uint32_t kFunctionBits, uint8_t Instruction::*... kPairFields>
void query(CpuState& env, const Instruction& in) {
  if (((in.*kPairFields == 0 || in.*kPairFields % 2 != 0) || ...)) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  store_status_word<kFunctionBits>(env, in);
  env.cc.set(0);
}

constexpr Handler kCipher = query<kCipherFunction, &Instruction::r1, &Instruction::r2>;
constexpr Handler kCipherWithCounter =
    query<kCipherFunction, &Instruction::r1, &Instruction::r2, &Instruction::r3>;
constexpr Handler kDigest = query<kPlainFunction, &Instruction::r2>;

constexpr InstructionRow kRows[] = {
    row<kDigest>(0xB91E, "KMAC", Format::kRRE),
    row<store_status_word<kPlainFunction>, kPrivileged>(0xB928, "PCKMO", Format::kRRE),
    row<kCipher>(0xB92A, "KMF", Format::kRRE),
    row<kCipher>(0xB92B, "KMO", Format::kRRE),
    row<query<kPlainFunction>>(0xB92C, "PCC", Format::kRRE),
    row<kCipherWithCounter>(0xB92D, "KMCTR", Format::kRRF),
    row<kCipher>(0xB92E, "KM", Format::kRRE),
    row<kCipher>(0xB92F, "KMC", Format::kRRE),
    row<kCipher>(0xB93C, "PPNO", Format::kRRE),
    row<kDigest>(0xB93E, "KIMD", Format::kRRE),
    row<kDigest>(0xB93F, "KLMD", Format::kRRE),
};

}  // namespace

Rows cryptographic_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
