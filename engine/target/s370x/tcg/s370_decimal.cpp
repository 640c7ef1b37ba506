// The decimal instructions, which both processors share.

#include "engine/target/s370x/tcg/s370_decimal.h"

#include "engine/target/s370x/tcg/decimal_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

using decimal_instructions::Operation;

template <Operation kOperation>
constexpr auto decimal_short = decimal_instructions::decimal_short<kOperation, CpuState, Instruction>;
template <Operation kOperation>
constexpr auto decimal_general =
    decimal_instructions::decimal_general<kOperation, CpuState, Instruction>;
template <bool kMark>
constexpr auto edit = decimal_instructions::edit<kMark, CpuState, Instruction>;
constexpr auto shift_and_round = decimal_instructions::shift_and_round<CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    row<edit<false>>(0xDE00, "ED", Format::kSS),
    row<edit<true>>(0xDF00, "EDMK", Format::kSS),
    row<shift_and_round>(0xF000, "SRP", Format::kSS),
    row<decimal_short<Operation::kZeroAndAdd>>(0xF800, "ZAP", Format::kSS),
    row<decimal_short<Operation::kCompare>, kNoStore>(0xF900, "CP", Format::kSS),
    row<decimal_short<Operation::kAdd>>(0xFA00, "AP", Format::kSS),
    row<decimal_short<Operation::kSubtract>>(0xFB00, "SP", Format::kSS),
    row<decimal_general<Operation::kMultiply>>(0xFC00, "MP", Format::kSS),
    row<decimal_general<Operation::kDivide>>(0xFD00, "DP", Format::kSS),
};

}  // namespace

void decimal_data_exception(CpuState&) { s370_data_exception(); }

Uint128 load_packed(CpuState& env, uint32_t address, uint32_t length) {
  return decimal_instructions::load_packed(env, address, length);
}

void store_packed(const TargetField& target, Uint128 field) {
  decimal_instructions::store_packed(target, field);
}

Rows decimal_rows() { return kRows; }

}  // namespace tormel::engine::s370x
